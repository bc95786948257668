#pragma once
// Functions of the X library that SDL has loaded: the program does not link it itself,
// so it runs where only Wayland is.

#include <dlfcn.h>

namespace ui {

// The function, or nullptr where SDL loaded no X library.
inline void* x11Symbol(const char* name) {
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  return lib != nullptr ? dlsym(lib, name) : nullptr;
}

}  // namespace ui
