// Texts of the desktop integration, shared by both platforms so they are tested everywhere.

#include "application.h"
#include "ui/autostart.h"
#include "ui/integrate.h"

namespace ui {

std::string quoteExecPath(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"' || c == '`' || c == '$') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string desktopEntry(std::string_view programPath) {
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Name=Tarnwick\n";
  out += "GenericName=Dateien senden\n";
  out += "Comment=Dateien im lokalen Netz an andere Geräte senden\n";
  out += "Exec=" + quoteExecPath(programPath) + " %F\n";
  out += "Icon=tarnwick\n";
  out += "Terminal=false\n";
  out += "Categories=Network;FileTransfer;\n";
  out += "StartupWMClass=Tarnwick\n";
  return out;
}

std::string autostartEntry(std::string_view programPath) {
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Name=Tarnwick\n";
  out += "Comment=Dateien im lokalen Netz empfangen\n";
  out += "Exec=" + quoteExecPath(programPath) + " " + std::string(kMinimizedArg) + "\n";
  out += "Icon=tarnwick\n";
  out += "Terminal=false\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

// Windows paths hold no double quote, so quotes around the path are enough.
std::string runCommand(std::string_view programPath) {
  return "\"" + std::string(programPath) + "\" " + std::string(kMinimizedArg);
}

std::string psQuote(std::string_view value) {
  std::string out = "'";
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\'') {
      out += "''";
      continue;
    }
    // PowerShell also ends a single-quoted text at U+2018 to U+201B (UTF-8 E2 80 98
    // to E2 80 9B), so a user folder like "O’Brien" would cut the text short. Doubled,
    // each stands for itself, like the plain apostrophe.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < value.size() &&
        static_cast<unsigned char>(value[i + 1]) == 0x80 && static_cast<unsigned char>(value[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(value[i + 2]) <= 0x9B) {
      const std::string_view quote = value.substr(i, 3);
      out += quote;
      out += quote;
      i += 2;
      continue;
    }
    out += c;
  }
  out += '\'';
  return out;
}

std::string shortcutCommand(std::string_view shortcutPath, std::string_view programPath,
                            std::string_view programFolder) {
  return "$s=(New-Object -ComObject WScript.Shell).CreateShortcut(" + psQuote(shortcutPath) +
         ");$s.TargetPath=" + psQuote(programPath) + ";$s.WorkingDirectory=" + psQuote(programFolder) +
         ";$s.Description='Mit Tarnwick senden';$s.Save()";
}

}  // namespace ui
