#pragma once
// The user's settings in "settings.json" inside the data folder, and the machine
// defaults (device name, save folder, data folder).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/privatedir.h"

namespace config {

struct Settings {
  std::string Name;
  std::string SaveDir;
  bool Hidden = false;
  std::map<std::string, std::string> Trusted;  // fingerprint -> name when trusted
  bool AutoUpdate = false;
  std::string SkipUpdate;  // left out of the file when empty

  bool operator==(const Settings&) const = default;
};

// The exact file form: two-blank indentation, keys in field order, "trusted"
// sorted, no line feed after the closing brace. Texts are bytes (a Linux path need not
// be UTF-8): bytes outside UTF-8 are escaped (base::escapeInvalidUtf8) and decodeInto
// takes them back, so every value loads back exactly.
std::string serialize(const Settings& s);

// Tolerant reading: invalid JSON changes nothing; a key of the wrong type keeps
// the value it had while the other keys are taken.
// False when text is no JSON object at all (s is then unchanged).
bool decodeInto(std::string_view text, Settings& s);

class Store {
 public:
  explicit Store(std::string dir) : Dir(std::move(dir)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string Dir;

  // A copy; the caller may keep and change it.
  Settings Get() const;
  // Applies fn under the lock, then saves the whole file. fn must not call the store.
  // A failed save is silent: the change stays in memory, the old file on disk.
  void Update(const std::function<void(Settings&)>& fn);
  bool IsTrusted(const std::string& fingerprint) const;

  // What the user should learn once about loading (a damaged file kept aside), or empty.
  const std::string& LoadNotice() const { return notice_; }

 private:
  friend std::shared_ptr<Store> Load(const std::string& dir);

  mutable std::mutex mu;  // guards s
  Settings s;
  std::mutex saveMu;       // taken before mu by Update; keeps whole saves in order
  std::string notice_;     // set by Load only
  bool keepFile_ = false;  // a damaged file could not be moved aside: never overwrite it
};

// Reads the settings in dir (never fails) and applies the first-start rule: an empty name
// gets the default name and automatic updates. A file that is there but cannot be read is
// moved aside ("settings.json.defekt") before anything could overwrite it, and the defaults
// apply with updates off; LoadNotice says so.
std::shared_ptr<Store> Load(const std::string& dir);

// The default data folder: "Tarnwick-Daten" beside the executable when writable and
// private (base::checkPrivateDir) and not installed, else "Tarnwick" in the user's
// configuration folder.
// May create or rename folders.
std::string DataDir();

// The file the Windows installer puts beside the program: that copy is installed, not
// portable, and keeps no data folder beside it.
inline constexpr const char* kInstalledMarker = "Tarnwick-installiert.txt";

std::string DefaultName();
std::string DefaultSaveDir();

// --- platform parts and internals, exposed for tests ---

// The executable's path with links resolved, or nothing.
std::optional<std::string> executablePath();
// The user's configuration folder, or nothing when it cannot be determined.
std::optional<std::string> userConfigDir();
std::string tempDir();
std::string hostName();
// Full name from the password database, else the login name.
std::string userName();
std::optional<std::string> homeDir();
// Linux: the download folder from the desktop's "user-dirs.dirs", or nothing.
std::optional<std::string> xdgDownload(const std::string& home);

// DataDir with the executable path and configuration folder given.
std::string dataDirFor(const std::optional<std::string>& exe, const std::optional<std::string>& configDir);
std::string defaultNameFor(const std::string& host, const std::string& user, const std::string& fallback);
// "Tarnwick" in the download folder when it is known, else in home's "Downloads", else
// in the temporary folder.
std::string saveDirFor(const std::optional<std::string>& downloads, const std::optional<std::string>& home,
                       const std::string& temp);
std::string adoptLegacy(const std::string& oldDir, const std::string& newDir);

// Where received files go: saveDir itself, or its subfolder kReceiveSubdir when saveDir
// is a folder that holds the program (programDirs): Windows finds programs and DLLs in
// the program's own folder before the system's, so a received "explorer.exe" or
// "version.dll" there would run. Windows-style paths compare without regard to case.
inline constexpr const char* kReceiveSubdir = "Empfangen";
struct ReceiveDir {
  std::string path;
  bool moved = false;  // saveDir held the program
};
ReceiveDir receiveDirFor(const std::string& saveDir, const std::vector<std::string>& programDirs,
                         base::PathStyle style = base::kNativePathStyle);
bool writable(const std::string& dir);

}  // namespace config
