#pragma once
// Desktop integration: makes the program known to the desktop so that files can be
// sent to it from the file manager. Linux: an application-menu entry with its icon;
// Windows: a shortcut in the shell's "Senden an" menu.

#include <string>
#include <string_view>

#include "base/error.h"

namespace ui {

// Installs (or rewrites) the entry for the current user and returns the message for
// the user. Files of the program's earlier name are removed on the way.
base::Result<std::string> integrate();
// What the settings' button that calls integrate says.
const char* integrateAction();

// The program path as it stands in a desktop entry's Exec line: in double quotes with
// the Exec key's escapes, then the desktop file's string escapes (see the definition).
std::string quoteExecPath(std::string_view path);

// The complete desktop entry for a program path.
std::string desktopEntry(std::string_view programPath);

// A PowerShell single-quoted text: apostrophes doubled, apostrophes around.
std::string psQuote(std::string_view value);

// The PowerShell command that writes the send-to shortcut.
std::string shortcutCommand(std::string_view shortcutPath, std::string_view programPath,
                            std::string_view programFolder);

}  // namespace ui
