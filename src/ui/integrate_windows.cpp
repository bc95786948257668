// Windows desktop integration: a "Tarnwick.lnk" shortcut in the user's SendTo folder,
// written by PowerShell through the shell's WScript.Shell object.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/path.h"
#include "base/selfpath.h"
#include "base/utf8.h"
#include "base/wintext.h"
#include "pick/windows_text.h"
#include "ui/integrate.h"

namespace ui {

namespace {

using base::wide;
using base::windowsError;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_ = nullptr;
};

// Runs PowerShell hidden, without a console window, and waits for it. Returns its
// standard output and standard error together, or the error with that output.
base::Status runPowerShell(const std::string& command) {
  // By its full path: a bare name is looked for in our own folder first.
  const std::wstring program = base::system32File(L"WindowsPowerShell\\v1.0\\powershell.exe");
  if (program.empty()) return base::fail(base::wrap("powershell.exe: %w", windowsError(GetLastError())));
  const std::vector<std::string> args{
      base::narrow(program), "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", command};
  std::wstring line = wide(pick::windowsCommandLine(args));
  std::vector<wchar_t> cmd(line.begin(), line.end());
  cmd.push_back(L'\0');  // CreateProcessW may write into the command line

  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  Handle readEnd, writeEnd;
  if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0)) return base::fail(windowsError(GetLastError()));
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);  // only the child's end is inherited
  Handle nul(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nul.get();
  si.hStdOutput = writeEnd.get();
  si.hStdError = writeEnd.get();
  PROCESS_INFORMATION pi{};
  constexpr DWORD kNoWindow = 0x08000000;
  static_assert(kNoWindow == CREATE_NO_WINDOW);
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, kNoWindow, nullptr, nullptr, &si, &pi)) {
    return base::fail(base::wrap("powershell.exe: %w", windowsError(GetLastError())));
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  writeEnd.reset();  // so that reading ends when PowerShell does

  std::string output;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(readEnd.get(), buf, sizeof buf, &n, nullptr) && n > 0) output.append(buf, n);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  if (code == 0) return {};
  // The console's code page need not be UTF-8; decoding makes it valid text either way.
  output = base::encodeUtf8(base::decodeUtf8(output));
  return base::fail(
      base::trimSpace("PowerShell endete mit Status " + std::to_string(code) + " " + base::trimSpace(output)));
}

}  // namespace

const char* integrateAction() { return "Zu „Senden an“ hinzufügen"; }

base::Result<std::string> integrate() {
  auto exe = base::programPath(false);
  if (!exe) return base::fail(exe.error());

  const wchar_t* appData = _wgetenv(L"APPDATA");
  if (appData == nullptr || *appData == L'\0') return base::fail("SendTo-Ordner: APPDATA ist nicht gesetzt");
  const std::filesystem::path sendTo = std::filesystem::path(appData) / L"Microsoft" / L"Windows" / L"SendTo";
  std::error_code ec;
  std::filesystem::create_directories(sendTo, ec);
  if (ec) return base::fail(base::wrap("SendTo-Ordner: %w", base::Error(ec.message())));

  const std::filesystem::path shortcut = sendTo / L"Tarnwick.lnk";
  const std::string command = shortcutCommand(base::pathText(shortcut), *exe, base::folderOf(*exe));
  // A PowerShell that ends well without doing anything (a stub, a policy that drops the
  // COM call) must not read as success: the shortcut has to be there, written just now.
  const auto before = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);
  if (auto st = runPowerShell(command); !st) return base::fail(st.error());
  const auto written = std::filesystem::last_write_time(shortcut, ec);
  if (ec || written < before) return base::fail("PowerShell hat die Verknüpfung nicht angelegt");

  DeleteFileW((sendTo / L"Brisken.lnk").c_str());  // the earlier name; may not exist

  return std::string("Eingerichtet: Rechtsklick auf Dateien → Senden an → Tarnwick.");
}

}  // namespace ui
