#include "ui/system.h"

namespace ui {

const char* systemName() { return "windows"; }

// Windows asks before a program may listen, and on a network marked public a standard
// user's answer blocks everything: the program then hears nobody and says nothing.
bool firewallHint() { return true; }

// SDL always has the desktop's display here.
bool noDisplay() { return false; }

void returnFreedMemory() {}

}  // namespace ui
