// Linux desktop integration: a desktop entry and an icon under the user's data home.

#include <unistd.h>
#include <cstdlib>

#include <string>

#include "base/atomicfile.h"
#include "base/folder.h"
#include "base/path.h"
#include "base/selfpath.h"
#include "brand/theme.h"
#include "ui/icon.h"
#include "ui/integrate.h"

namespace ui {

namespace {

// A company edition installs its pack's icon; the ordinary edition's theme has none,
// so it installs the built-in one.
std::string iconBytes() {
  brand::Theme t = brand::Load("");
  return t.Icon.empty() ? std::string(builtinIcon()) : std::move(t.Icon);
}

}  // namespace

const char* integrateAction() { return "Ins Anwendungsmenü eintragen"; }

base::Result<std::string> integrate() {
  auto program = base::programPath(true);
  if (!program) return base::fail(program.error());

  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::fail("Home-Ordner unbekannt: HOME ist nicht gesetzt");
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string dataHome =
      (xdg != nullptr && *xdg != '\0') ? std::string(xdg) : base::joinPath(home, ".local/share");

  const std::string iconDir = base::joinPath(dataHome, "icons/hicolor/256x256/apps");
  const std::string appsDir = base::joinPath(dataHome, "applications");
  if (auto st = base::makeDirs(iconDir, 0755); !st) return base::fail(base::wrap("Symbolordner: %w", st.error()));
  if (auto st = base::makeDirs(appsDir, 0755); !st) return base::fail(base::wrap("Anwendungsordner: %w", st.error()));

  const std::string iconFile = iconDir + "/tarnwick.png";
  if (auto st = base::writeFileAtomic(iconFile, iconBytes(), 0644); !st) {
    return base::fail(base::wrap("Programmsymbol: %w", st.error()));
  }
  const std::string entryFile = appsDir + "/tarnwick.desktop";
  if (auto st = base::writeFileAtomic(entryFile, desktopEntry(*program), 0644); !st) {
    return base::fail(base::wrap("Desktop-Eintrag: %w", st.error()));
  }

  // Files of the program's earlier name; they may well not exist.
  ::unlink((appsDir + "/brisken.desktop").c_str());
  ::unlink((iconDir + "/brisken.png").c_str());

  return std::string("Tarnwick steht jetzt im Anwendungsmenü und unter „Öffnen mit“.");
}

}  // namespace ui
