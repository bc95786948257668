// Linux places: executable, configuration and temporary folders, host and user names,
// the desktop's download folder.

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "base/selfpath.h"
#include "base/utf8.h"
#include "config/settings.h"

namespace config {

namespace {

// An unset variable and an empty one look the same to the callers.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::optional<std::string> executablePath() {
  auto path = base::programPath(true);
  if (!path) return std::nullopt;
  return *path;
}

std::optional<std::string> homeDir() {
  std::string home = env("HOME");
  if (home.empty()) return std::nullopt;
  return home;
}

std::optional<std::string> userConfigDir() {
  std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    // A relative XDG_CONFIG_HOME gives nothing at all instead of falling back to ~/.config.
    if (xdg.front() != '/') return std::nullopt;
    return xdg;
  }
  auto home = homeDir();
  if (!home) return std::nullopt;
  return base::joinPath(*home, ".config");
}

std::string tempDir() {
  std::string tmp = env("TMPDIR");
  return tmp.empty() ? "/tmp" : tmp;
}

std::string hostName() {
  char buf[256] = {};
  // One byte is held back and the buffer starts zeroed, so a name cut short still ends in a zero.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string userName() {
  // Holds the texts that pw points to, so it must live until they are copied.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // A user without a passwd entry gives 0 with found left null, so both are checked.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return "";
  // The full name is the first comma-separated field of the GECOS entry.
  std::string full = pw.pw_gecos ? pw.pw_gecos : "";
  if (size_t comma = full.find(','); comma != std::string::npos) full.resize(comma);
  if (!full.empty()) return full;
  return pw.pw_name ? pw.pw_name : "";
}

std::string DefaultName() { return defaultNameFor(hostName(), userName(), "Tarnwick-linux"); }

std::optional<std::string> xdgDownload(const std::string& home) {
  std::string configDir = env("XDG_CONFIG_HOME");
  if (configDir.empty()) configDir = base::joinPath(home, ".config");
  auto text = base::readFile(base::joinPath(configDir, "user-dirs.dirs"));
  if (!text) return std::nullopt;
  const std::string_view prefix = "XDG_DOWNLOAD_DIR=";
  size_t start = 0;
  // On the last line end becomes the text's size and start goes one past it, which ends the loop;
  // a last line without a newline is still read.
  while (start <= text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = base::trimSpace(std::string_view(*text).substr(start, end - start));
    start = end + 1;
    if (!line.starts_with(prefix)) continue;
    std::string value = line.substr(prefix.size());
    while (!value.empty() && value.front() == '"') value.erase(0, 1);
    while (!value.empty() && value.back() == '"') value.pop_back();
    std::string expanded;
    for (size_t i = 0; i < value.size();) {
      // With home /home/a, "$HOME/Downloads" becomes /home/a/Downloads.
      if (value.compare(i, 5, "$HOME") == 0) {
        expanded += home;
        i += 5;
      } else {
        expanded += value[i++];
      }
    }
    // The first absolute path wins; an empty or relative value is passed over and the search goes
    // on.
    if (!expanded.empty() && expanded.front() == '/') return expanded;
  }
  return std::nullopt;
}

std::string DefaultSaveDir() {
  auto home = homeDir();
  // Without a home the user-dirs file is not looked up either, and saveDirFor falls back to the
  // temporary folder.
  return saveDirFor(home ? xdgDownload(*home) : std::nullopt, home, tempDir());
}

}  // namespace config
