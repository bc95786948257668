// Drives the Windows pickers for tools that click through them (tests/pick/windows_pickers.sh):
//   pick_probe files FOLDER OUT    the file dialog, opened in FOLDER; chosen paths to OUT
//   pick_probe folder OUT          the folder dialog; the chosen folder to OUT
//   pick_probe open PATH           shows PATH in the file manager
// OUT gets one UTF-8 line per path, or "fehler <text>".
#include <windows.h>
#include <shellapi.h>

#include <fstream>
#include <iostream>

#include "base/path.h"
#include "base/wintext.h"
#include "pick/pick.h"

namespace {

int write(const std::string& out, const base::Result<std::vector<std::string>>& r) {
  std::ofstream f(base::fsPath(out), std::ios::binary);
  if (!r) {
    f << "fehler " << r.error().text() << "\n";
    return 1;
  }
  for (const auto& p : *r) f << p << "\n";
  return 0;
}

}  // namespace

int main() {
  // The arguments as the system holds them (UTF-16), whatever the ANSI code page is.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(base::narrow(argv[i]));
  LocalFree(argv);
  if (args.size() == 3 && args[0] == "files") {
    SetCurrentDirectoryW(base::wide(args[1]).c_str());
    return write(args[2], pick::Files("Dateien wählen"));
  }
  if (args.size() == 2 && args[0] == "folder") {
    auto r = pick::Folder("Ordner wählen");
    return write(args[1], r ? base::Result<std::vector<std::string>>(std::vector<std::string>{*r})
                            : base::Result<std::vector<std::string>>(base::fail(r.error())));
  }
  if (args.size() == 2 && args[0] == "open") {
    pick::Open(args[1]);
    return 0;
  }
  std::cerr << "usage: pick_probe files FOLDER OUT | folder OUT | open PATH\n";
  return 2;
}
