#include "startup.h"

void restrictDllSearch() {}

std::vector<std::string> programArgs(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

// X11 and Wayland leave that to the window manager and the activation token.
void allowForeground() {}
