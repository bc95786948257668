// Windows: the send-to shortcut. Wherever PowerShell runs, integrate() either leaves a
// fresh "Tarnwick.lnk" in the SendTo folder or says that it failed; never success without
// it (Wine's powershell.exe, for one, ends well and does nothing). One test, because every
// case writes the same file in the user's SendTo folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/atomicfile.h"
#include "base/env.h"
#include "base/file.h"
#include "base/path.h"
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
