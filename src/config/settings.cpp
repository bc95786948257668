#include "config/settings.h"

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>

#include "base/atomicfile.h"
#include "base/buildinfo.h"
#include "base/file.h"
#include "base/folder.h"
#include "base/path.h"
#include "base/privatedir.h"
#include "base/random.h"
#include "base/utf8.h"

namespace config {

namespace json = boost::json;

// Settings hold bytes: a Latin-1 save folder must stay the same folder on disk. The file
// must stay valid JSON, which is UTF-8, so bytes outside UTF-8 are escaped in it.
std::string serialize(const Settings& s) {
  auto str = [](const std::string& v) { return json::serialize(json::value(base::escapeInvalidUtf8(v))); };
  std::string out = "{\n";
  out += "  \"name\": " + str(s.Name) + ",\n";
  out += "  \"save_dir\": " + str(s.SaveDir) + ",\n";
  out += std::string("  \"hidden\": ") + (s.Hidden ? "true" : "false") + ",\n";
  if (s.Trusted.empty()) {
    out += "  \"trusted\": {},\n";
  } else {
    out += "  \"trusted\": {\n";
    size_t i = 0;
    for (const auto& [fp, name] : s.Trusted) {  // std::map keeps keys in ascending byte order
      out += "    " + str(fp) + ": " + str(name);
      out += (++i < s.Trusted.size()) ? ",\n" : "\n";
    }
    out += "  },\n";
  }
  out += std::string("  \"auto_update\": ") + (s.AutoUpdate ? "true" : "false");
  if (!s.SkipUpdate.empty()) out += ",\n  \"skip_update\": " + str(s.SkipUpdate);
  out += "\n}";
  return out;
}

bool decodeInto(std::string_view text, Settings& s) {
  json::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return false;
  const json::object& o = v.get_object();
  auto bytes = [](std::string_view str) { return base::unescapeInvalidUtf8(str); };
  auto takeString = [&](const char* key, std::string& field) {
    if (auto* p = o.if_contains(key); p && p->is_string()) field = bytes(p->get_string());
  };
  auto takeBool = [&](const char* key, bool& field) {
    if (auto* p = o.if_contains(key); p && p->is_bool()) field = p->get_bool();
  };
  takeString("name", s.Name);
  takeString("save_dir", s.SaveDir);
  takeBool("hidden", s.Hidden);
  takeBool("auto_update", s.AutoUpdate);
  takeString("skip_update", s.SkipUpdate);
  if (auto* p = o.if_contains("trusted"); p && p->is_object()) {
    for (const auto& [k, val] : p->get_object()) {
      if (val.is_string()) s.Trusted[bytes(k)] = bytes(val.get_string());
    }
  }
  return true;
}

Settings Store::Get() const {
  std::lock_guard lk(mu);
  return s;
}

void Store::Update(const std::function<void(Settings&)>& fn) {
  // saveMu orders whole saves: the file always ends with the serialization of
  // the latest change, never a mix or an older one.
  std::lock_guard save(saveMu);
  std::string bytes;
  {
    std::lock_guard lk(mu);
    fn(s);
    bytes = serialize(s);
  }
  if (!keepFile_) (void)base::writeFileAtomic(base::joinPath(Dir, "settings.json"), bytes, 0600);
}

bool Store::IsTrusted(const std::string& fingerprint) const {
  std::lock_guard lk(mu);
  return s.Trusted.contains(fingerprint);
}

std::shared_ptr<Store> Load(const std::string& dir) {
  auto store = std::make_shared<Store>(dir);
  Settings& s = store->s;
  const std::string path = base::joinPath(dir, "settings.json");
  auto text = base::readFile(path);
  const bool firstStart = !text && text.error().is(base::ErrorKind::Missing);
  const bool damaged = !firstStart && !(text && decodeInto(*text, s));
  if (damaged) {
    // Damaged, or unreadable: the trusted devices in it must not be lost to the next save.
    if (auto aside = base::keepAside(path)) {
      store->notice_ =
          "Die Einstellungen waren beschädigt und liegen jetzt in „" + *aside + "“; es gelten die Voreinstellungen.";
    } else {
      store->keepFile_ = true;
      store->notice_ =
          "Die Einstellungen sind beschädigt (" + aside.error().text() + "); Änderungen werden nicht gespeichert.";
    }
  }
  if (base::trimSpace(s.Name).empty()) {
    s.Name = DefaultName();
    // First start: updates on for new installations only. Not after damage: the user
    // may have turned them off in the file that is gone.
    if (!damaged) s.AutoUpdate = true;
  }
  if (s.SaveDir.empty()) s.SaveDir = DefaultSaveDir();
  return store;
}

std::string adoptLegacy(const std::string& oldDir, const std::string& newDir) {
  auto taken = base::pathExists(newDir);
  std::error_code ec;
  if (!(taken && *taken) && std::filesystem::is_directory(base::fsPath(oldDir), ec)) {
    (void)base::renameNoReplace(oldDir, newDir);
  }
  return newDir;
}

bool writable(const std::string& dir) {
  if (!base::makeDirs(dir, 0700)) return false;
  const std::string probe = base::joinPath(dir, ".probe-" + base::randomHex(8));
  // The probe file goes again with the File.
  return bool(base::File::create(probe, 0600));
}

std::string dataDirFor(const std::optional<std::string>& exe, const std::optional<std::string>& configDir) {
  const std::string folder = exe ? base::cleanPath(*exe + "/..") : "";
  // The installer's marker: an installed copy keeps its data with the user, although
  // its program folder is the user's own and writable.
  const bool installed = exe && base::pathExists(base::joinPath(folder, kInstalledMarker)).value_or(false);
  if (exe && !installed) {
    std::string portable = base::joinPath(folder, "Tarnwick-Daten");
    adoptLegacy(base::joinPath(folder, "Brisken-Daten"), portable);
    // A folder others may read or write (a shared program folder) could hand them the
    // device key or a planted setting: the user's own folder is used instead.
    if (writable(portable) && base::checkPrivateDir(portable)) return portable;
  }
  const std::string base = configDir ? *configDir : tempDir();
  return adoptLegacy(base::joinPath(base, "Brisken"), base::joinPath(base, "Tarnwick"));
}

// A packaged program lives in a system folder (/usr/bin): never a data folder beside it.
std::string DataDir() { return dataDirFor(base::build::Packaged ? std::nullopt : executablePath(), userConfigDir()); }

std::string saveDirFor(const std::optional<std::string>& downloads, const std::optional<std::string>& home,
                       const std::string& temp) {
  if (downloads) return base::joinPath(*downloads, "Tarnwick");
  if (home) return base::joinPath(base::joinPath(*home, "Downloads"), "Tarnwick");
  return base::joinPath(temp, "Tarnwick");
}

ReceiveDir receiveDirFor(const std::string& saveDir, const std::vector<std::string>& programDirs,
                         base::PathStyle style) {
  const std::string save = base::cleanPath(saveDir, style);
  for (const std::string& dir : programDirs) {
    const std::string prog = base::cleanPath(dir, style);
    bool same = style == base::PathStyle::Windows ? base::equalFold(save, prog) : save == prog;
    if (!same) {
      // Links, short names and other spellings of one folder.
      std::error_code ec;
      same = std::filesystem::equivalent(base::fsPath(save), base::fsPath(prog), ec) && !ec;
    }
    if (same) return {base::joinPath(save, kReceiveSubdir, style), true};
  }
  return {saveDir, false};
}

std::string defaultNameFor(const std::string& host, const std::string& user, const std::string& fallback) {
  std::string h = host;
  if (h.size() >= 6 && h.ends_with(".local")) h.resize(h.size() - 6);
  std::string u = user;
  if (size_t cut = u.find_last_of("\\/"); cut != std::string::npos) u = u.substr(cut + 1);
  if (!u.empty() && !h.empty()) return u + " (" + h + ")";
  if (!h.empty()) return h;
  return fallback;
}

}  // namespace config
