// Windows: the send-to shortcut. Wherever PowerShell runs, integrate() either leaves a
// fresh "Tarnwick.lnk" in the SendTo folder or says that it failed; never success without
// it (Wine's powershell.exe, for one, ends well and does nothing). One test, because every
// case writes the same file in the user's SendTo folder. Also the start at login's Run key value.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/atomicfile.h"
#include "base/env.h"
#include "base/file.h"
#include "base/path.h"
#include "ui/autostart.h"
#include "ui/integrate.h"

namespace fs = std::filesystem;

TEST(SendToShortcut, SuccessMeansAFreshShortcut) {
  const auto appData = base::envVar("APPDATA");
  ASSERT_TRUE(appData && !appData->empty());
  const fs::path folder = base::fsPath(*appData) / L"Microsoft" / L"Windows" / L"SendTo";
  const fs::path shortcut = folder / L"Tarnwick.lnk";
  std::error_code ec;

  // No shortcut before.
  fs::remove(shortcut, ec);
  auto result = ui::integrate();
  if (result) {
    EXPECT_TRUE(fs::is_regular_file(shortcut)) << *result;
  } else {
    EXPECT_FALSE(fs::exists(shortcut)) << result.error().text();
    std::cout << "integrate() failed: " << result.error().text() << "\n";
  }

  // A shortcut from yesterday is no proof that PowerShell wrote one today.
  fs::create_directories(folder);
  ASSERT_TRUE(base::writeFileAtomic(base::pathText(shortcut), "alt", 0600));
  fs::last_write_time(shortcut, fs::file_time_type::clock::now() - std::chrono::hours(24));
  result = ui::integrate();
  if (result) {
    EXPECT_NE(base::readFile(base::pathText(shortcut)).value_or("alt"), "alt") << "success, but the old file stayed";
  } else {
    EXPECT_EQ(result.error().text(), "PowerShell hat die Verknüpfung nicht angelegt");
  }
}

// The Run key's value as Windows starts it at login, or nothing.
std::optional<std::wstring> runValue() {
  wchar_t buf[2048];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Tarnwick", RRF_RT_REG_SZ,
                   nullptr, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

TEST(StartAtLogin, RunKeyValueComesAndGoes) {
  ASSERT_TRUE(ui::setAutostart(false));
  EXPECT_FALSE(ui::autostartOn());
  EXPECT_FALSE(runValue());

  ASSERT_TRUE(ui::setAutostart(true));
  EXPECT_TRUE(ui::autostartOn());
  wchar_t exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  EXPECT_EQ(runValue().value_or(L"<none>"), L"\"" + std::wstring(exe) + L"\" --minimized");

  ASSERT_TRUE(ui::setAutostart(false));
  EXPECT_FALSE(ui::autostartOn());
  EXPECT_FALSE(runValue());
  EXPECT_TRUE(ui::setAutostart(false));  // already gone: still fine
}
