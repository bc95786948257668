#pragma once
// Start at login, so that a receiver runs without being thought of. Linux: an entry in
// the XDG autostart folder; Windows: a value under the user's Run key. Either starts
// the program with kMinimizedArg.

#include <string>
#include <string_view>

#include "base/error.h"

namespace ui {

// Whether the entry is there.
bool autostartOn();

// Writes the entry for the running program (on) or removes it (off, also when it is
// not there).
base::Status setAutostart(bool on);

// The autostart desktop entry for a program path.
std::string autostartEntry(std::string_view programPath);

// The Run key's command line for a program path.
std::string runCommand(std::string_view programPath);

}  // namespace ui
