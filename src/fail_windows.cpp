// How a refusal at start reaches the user on Windows: a windowed program started from
// Explorer or a shortcut has no standard error, so the text goes into a message box.
// A caller that gave it one (a script, a test) reads it there instead.
// Asio (through instance.h) wants its winsock2.h before windows.h.
#include "instance.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "base/wintext.h"

void fail(const base::Error& err) {
  const HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
    std::fprintf(stderr, "Tarnwick: %s\n", err.text().c_str());
    std::fflush(stderr);
  } else {
    MessageBoxW(nullptr, base::wide(err.text()).c_str(), L"Tarnwick", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }
  std::_Exit(1);
}
