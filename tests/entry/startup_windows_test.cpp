// Windows: the program reads its arguments from the UTF-16 command line, so names outside
// the ANSI code page arrive whole where the manifest's UTF-8 code page does not apply
// (Windows before 10 1903; the probe has no such manifest at all).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "base/wintext.h"
#include "pick/windows_text.h"

namespace {

std::wstring probePath() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (std::filesystem::path(std::wstring(self, n)).parent_path() / L"args_probe.exe").wstring();
}

}  // namespace

TEST(ProgramArgs, UnicodeFromTheCommandLine) {
  const std::vector<std::string> args = {"C:\\Users\\Jürgen\\Grüße 東京.txt", "D:\\Отчёт,2024\\€ Ελλάδα.pdf",
                                         "plain.txt", "\xF0\x9F\x93\x84 emoji.txt"};
  const std::filesystem::path out = std::filesystem::temp_directory_path() / L"tarnwick-args-probe.txt";
  std::error_code ec;
  std::filesystem::remove(out, ec);

  const std::wstring probe = probePath();
  std::vector<std::string> line = {base::narrow(probe), base::pathText(out)};
  line.insert(line.end(), args.begin(), args.end());
  std::wstring cmd = base::wide(pick::windowsCommandLine(line));
  cmd.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(probe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ASSERT_EQ(code, 0u);

  std::string want;
  for (const auto& a : args) want += a + "\n";
  EXPECT_EQ(base::readFile(base::pathText(out)).value_or("(nichts)"), want);
  std::filesystem::remove(out, ec);
}
