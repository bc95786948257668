#pragma once
// The few facts and calls of the application and its window that differ between the
// systems; system_linux.cpp and system_windows.cpp hold the two sides.

namespace ui {

// The system's name as this device announces it.
const char* systemName();
// Whether a quiet devices list names the firewall.
bool firewallHint();
// Whether the environment names no display at all, so that no window can open.
bool noDisplay();
// Gives memory freed in bulk (a font atlas's build) back to the system.
void returnFreedMemory();

}  // namespace ui
