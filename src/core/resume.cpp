/*
 * Holds a map from part path to owner and state, read once from a JSON index that is rewritten
 * whole as entries come and go. An upload's entry starts with add and ends with left, release or
 * placed; a later offer takes up a kept one through claim, whose busy mark shuts out a second
 * taker. Methods collect what they need under mu_, let go of it, and only then touch the part
 * files or call save. Files are deleted in removeAll alone.
 */
#include "core/resume.h"

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>

#include "base/atomicfile.h"
#include "base/file.h"
#include "base/jsonread.h"
#include "base/path.h"
#include "core/leftovers.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;

KeptParts::KeptParts(std::string index, int64_t maxBytes, std::chrono::system_clock::duration maxAge, Clock now)
    : index_(std::move(index)), maxBytes_(maxBytes), maxAge_(maxAge), now_(std::move(now)) {
  if (index_.empty()) return;
  auto text = base::readFile(index_);
  if (!text) return;
  json::error_code ec;
  json::value v = json::parse(*text, ec);
  const json::value* parts = ec || !v.is_object() ? nullptr : base::field(v.get_object(), "parts");
  if (parts == nullptr || !parts->is_array()) return;
  for (const auto& p : parts->get_array()) {
    if (!p.is_object()) continue;
    const auto& o = p.get_object();
    // busy and hash are not in the index: an entry read here is free to claim, even if its upload
    // was cut off by the end of the process, and hashOf has nothing for it.
    Entry e;
    std::string path;
    const bool ok = base::readString(o, "path", path) && base::readString(o, "fp", e.owner.Fingerprint) &&
                    base::readString(o, "dir", e.owner.Dir) && base::readString(o, "name", e.owner.Name) &&
                    base::readInt64(o, "size", e.owner.Size) && base::readString(o, "key", e.owner.Key);
    base::FileStamp w;
    // The stamp counts only when all three numbers are there. Without it the entry still loads,
    // but claim cannot report Unchanged.
    if (o.contains("bytes") && o.contains("written") && o.contains("changed") && base::readInt64(o, "bytes", w.size) &&
        base::readInt64(o, "written", w.written) && base::readInt64(o, "changed", w.changed))
      e.written = w;
    // Only the receiver's own part names: an index edited by hand removes nothing else.
    if (ok && isPartName(base::lastElement(path))) entries_[path] = std::move(e);
  }
}

void KeptParts::save() {
  if (index_.empty()) return;
  // Held from the snapshot through the write, so of two saves at once the later snapshot is also
  // written last. mu_ is taken inside it and is not recursive: callers must have let go of it.
  std::lock_guard order(saveMu_);
  json::array parts;
  {
    std::lock_guard lk(mu_);
    for (const auto& [path, e] : entries_) {
      json::object o;
      o["path"] = path;
      o["fp"] = e.owner.Fingerprint;
      o["dir"] = e.owner.Dir;
      o["name"] = e.owner.Name;
      o["size"] = e.owner.Size;
      o["key"] = e.owner.Key;
      if (e.written) {
        o["bytes"] = e.written->size;
        o["written"] = e.written->written;
        o["changed"] = e.written->changed;
      }
      parts.push_back(std::move(o));
    }
  }
  json::object root;
  root["parts"] = std::move(parts);
  // A lost index only loses the chance to resume: the parts go as leftovers then.
  (void)base::writeFileAtomic(index_, json::serialize(root), 0600);
}

std::optional<KeptPart> KeptParts::stat(const std::string& path, const PartOwner& owner, bool inUse) {
  std::error_code ec;
  const fs::path p = base::fsPath(path);
  // symlink_status does not follow links, so a link lying at the path counts as no part, just like
  // a missing file.
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
  const auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  const auto changed = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  KeptPart k;
  k.Owner = owner;
  k.Path = path;
  k.Bytes = static_cast<int64_t>(size);
  k.Changed = std::chrono::file_clock::to_sys(changed);
  k.InUse = inUse;
  return k;
}

void KeptParts::add(const PartOwner& owner, const std::string& path) {
  if (index_.empty()) return;
  {
    std::lock_guard lk(mu_);
    // A resumed part comes through here too, and its old stamp and hash go: the bytes about to be
    // written would make them untrue.
    entries_[path] = Entry{owner, true, std::nullopt, std::nullopt};
  }
  save();
}

std::optional<KeptPart> KeptParts::find(const PartOwner& owner) {
  std::string path;
  {
    std::lock_guard lk(mu_);
    for (const auto& [p, e] : entries_) {
      if (e.owner == owner && !e.busy) path = p;
    }
  }
  if (path.empty()) return std::nullopt;
  auto k = stat(path, owner);
  // Only asks, so an expired part stays where it is, while claim would remove it. With an
  // owner.Size of 1000, a part of 1000 bytes still counts and one of 1001 does not.
  if (!k || k->Bytes > owner.Size || now_() - k->Changed > maxAge_) return std::nullopt;
  return k;
}

std::optional<KeptPart> KeptParts::claim(const PartOwner& owner) {
  std::string path;
  std::optional<base::FileStamp> written;
  {
    std::lock_guard lk(mu_);
    for (auto& [p, e] : entries_) {
      if (e.owner == owner && !e.busy) {
        // Set under the same lock that found the entry, so two offers cannot both get the part.
        e.busy = true;
        path = p;
        written = e.written;
        break;
      }
    }
  }
  if (path.empty()) return std::nullopt;
  auto k = stat(path, owner);
  // Longer than the file is no part of it; past its age it is no longer offered.
  if (!k || k->Bytes > owner.Size || now_() - k->Changed > maxAge_) {
    removeAll({path});
    return std::nullopt;
  }
  auto now = base::fileStamp(path);
  // Needs both stamps: a part whose upload never reached left has none and counts as changed, and
  // offerKept then hashes it from the disk.
  k->Unchanged = written && now && *written == *now;
  return k;
}

// claim sets busy as well as add, so a part that another offer has merely claimed counts here too.
bool KeptParts::writing(const PartOwner& owner) {
  std::lock_guard lk(mu_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& e) { return e.second.owner == owner && e.second.busy; });
}

void KeptParts::placed(const std::string& path, const PartOwner& owner) {
  std::vector<std::string> stale;
  {
    std::lock_guard lk(mu_);
    // Erased directly, since removeAll would also go for the file at path.
    entries_.erase(path);
    for (const auto& [p, e] : entries_) {
      if (e.owner == owner && !e.busy) stale.push_back(p);
    }
  }
  if (stale.empty()) {
    // removeAll saves by itself, so this is needed only when there is nothing else to remove.
    save();
    return;
  }
  removeAll(stale);
}

void KeptParts::release(const std::string& path, bool keep) {
  {
    std::lock_guard lk(mu_);
    auto it = entries_.find(path);
    if (it == entries_.end()) return;
    if (keep) {
      // No save: busy is not in the index. Stamp and hash stay, so a claim given back loses
      // nothing for the next one.
      it->second.busy = false;
      return;
    }
    entries_.erase(it);
  }
  save();
}

void KeptParts::left(const std::string& path, std::optional<Sha256> hash, int64_t hashed) {
  std::optional<base::FileStamp> stamp;
  if (auto st = base::fileStamp(path)) stamp = *st;
  // If 700 bytes were hashed but the file holds 650, the state fits no prefix on the disk and
  // goes. The stamp stays, so the part can still be resumed.
  if (!stamp || stamp->size != hashed) hash.reset();  // a write that failed half way
  {
    std::lock_guard lk(mu_);
    auto it = entries_.find(path);
    // The part may have been dropped while in use; it must not come back into the list.
    if (it == entries_.end()) return;
    it->second.busy = false;
    it->second.written = stamp;
    it->second.hash = std::move(hash);
  }
  save();
}

std::optional<Sha256> KeptParts::hashOf(const std::string& path) {
  std::optional<base::FileStamp> written;
  std::optional<Sha256> hash;
  {
    std::lock_guard lk(mu_);
    auto it = entries_.find(path);
    if (it == entries_.end() || !it->second.hash) return std::nullopt;
    written = it->second.written;
    hash = it->second.hash;
  }
  auto now = base::fileStamp(path);
  if (!now || !written || *written != *now) return std::nullopt;
  return hash;
}

size_t KeptParts::removeAll(const std::vector<std::string>& paths) {
  if (paths.empty()) return 0;
  size_t removed = 0;
  for (const auto& p : paths) {
    std::error_code ec;
    // A file already missing is not counted, and its entry goes below all the same.
    if (fs::remove(base::fsPath(p), ec)) ++removed;
  }
  {
    std::lock_guard lk(mu_);
    for (const auto& p : paths) entries_.erase(p);
  }
  save();
  return removed;
}

std::vector<KeptPart> KeptParts::list() {
  std::vector<std::pair<std::string, Entry>> listed;
  {
    std::lock_guard lk(mu_);
    for (const auto& [p, e] : entries_) listed.emplace_back(p, e);
  }
  std::vector<KeptPart> out;
  for (const auto& [p, e] : listed) {
    // An entry whose file is missing is left out, which is how prune recognises it.
    if (auto k = stat(p, e.owner, e.busy)) out.push_back(std::move(*k));
  }
  std::sort(out.begin(), out.end(), [](const KeptPart& a, const KeptPart& b) { return a.Changed < b.Changed; });
  return out;
}

size_t KeptParts::prune() {
  std::set<std::string> busy;
  std::vector<std::string> gone;  // listed, but its file is not there
  {
    std::lock_guard lk(mu_);
    for (const auto& [p, e] : entries_) {
      if (e.busy) busy.insert(p);
    }
  }
  auto parts = list();
  {
    std::lock_guard lk(mu_);
    for (const auto& [p, e] : entries_) {
      // The lock was free meanwhile, so an entry may be here that list() never saw; add marks it
      // busy, and busy ones are passed over.
      if (!e.busy && std::none_of(parts.begin(), parts.end(), [&](const KeptPart& k) { return k.Path == p; }))
        gone.push_back(p);
    }
  }
  int64_t total = 0;
  // Parts in use count towards the total although they cannot be dropped.
  for (const auto& k : parts) total += k.Bytes;
  std::vector<std::string> drop;
  const auto now = now_();
  for (const auto& k : parts) {  // oldest first
    if (busy.contains(k.Path)) continue;
    // With a bound of 100 and parts of 50, 40 and 30, oldest first, the total is 120: the 50 goes,
    // 70 remain and the others stay unless too old. Were the 50 in use, the 40 would go instead.
    if (now - k.Changed > maxAge_ || total > maxBytes_) {
      drop.push_back(k.Path);
      total -= k.Bytes;
    }
  }
  const size_t removed = removeAll(drop);
  // Removed apart from the others, to keep entries without a file out of the count.
  if (!gone.empty()) removeAll(gone);
  return removed;
}

size_t KeptParts::clear() {
  std::vector<std::string> drop;
  {
    std::lock_guard lk(mu_);
    for (const auto& [p, e] : entries_) {
      if (!e.busy) drop.push_back(p);
    }
  }
  return removeAll(drop);
}

std::set<std::string> KeptParts::paths() {
  std::set<std::string> out;
  std::lock_guard lk(mu_);
  for (const auto& [p, e] : entries_) out.insert(p);
  return out;
}

}  // namespace core
