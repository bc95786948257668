// Start at login on Linux: "tarnwick.desktop" in $XDG_CONFIG_HOME/autostart.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/atomicfile.h"
#include "base/folder.h"
#include "base/path.h"
#include "base/selfpath.h"
#include "ui/autostart.h"

namespace ui {

namespace {

// Gives nullopt only when XDG_CONFIG_HOME is not absolute and HOME is unset or empty. With
// HOME=/home/a alone, the entry is /home/a/.config/autostart/tarnwick.desktop.
std::optional<std::string> autostartFile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The desktop ignores a relative XDG_CONFIG_HOME, and so do we.
  if (xdg != nullptr && *xdg == '/') return base::joinPath(xdg, "autostart/tarnwick.desktop");
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return base::joinPath(home, ".config/autostart/tarnwick.desktop");
}

}  // namespace

// Only the file's existence counts. Its content is not read, so an entry that names a moved
// program still reads as on.
bool autostartOn() {
  auto file = autostartFile();
  return file && ::access(file->c_str(), F_OK) == 0;
}

base::Status setAutostart(bool on) {
  auto file = autostartFile();
  if (!file) return base::fail("Autostart-Ordner unbekannt: HOME ist nicht gesetzt");
  if (!on) {
    // ENOENT means the entry was already gone, which is the state asked for, so switching off
    // twice succeeds.
    if (::unlink(file->c_str()) != 0 && errno != ENOENT) {
      return base::fail(base::wrap("Autostart-Eintrag: %w", base::systemError(errno)));
    }
    return {};
  }
  auto program = base::programPath(true);
  if (!program) return base::fail(program.error());
  // The autostart folder may be missing on a fresh account, so it is made before the entry is
  // written into it.
  if (auto st = base::makeDirs(base::folderOf(*file), 0755); !st) {
    return base::fail(base::wrap("Autostart-Ordner: %w", st.error()));
  }
  if (auto st = base::writeFileAtomic(*file, autostartEntry(*program), 0644); !st) {
    return base::fail(base::wrap("Autostart-Eintrag: %w", st.error()));
  }
  return {};
}

}  // namespace ui
