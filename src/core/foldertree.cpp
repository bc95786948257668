#include "core/foldertree.h"

#include <set>

#include "base/folder.h"
#include "base/path.h"
#include "core/safename.h"

namespace core {

namespace {

// saveDir/name when nothing is there, else "name (n)" with the smallest free n: the
// numbering of UniquePath, without splitting off an extension (a folder has none).
base::Result<std::string> makeTop(const std::string& saveDir, const std::string& name) {
  for (unsigned n = 1; n <= kMaxNumberedName; ++n) {
    const std::string candidate = n == 1 ? name : name + " (" + std::to_string(n) + ")";
    auto made = base::makeNewDir(base::joinPath(saveDir, candidate));
    if (!made) return base::fail(base::wrap("Ordner „" + candidate + "“: %w", made.error()));
    if (*made) return candidate;
  }
  return base::fail("kein freier Ordnername für „" + name + "“ im Speicherordner");
}

}  // namespace

base::Result<FolderTree> FolderTree::make(const std::string& saveDir, const std::vector<FileInfo>& files,
                                          const std::vector<std::string>& dirs) {
  FolderTree tree;
  tree.saveDir_ = saveDir;
  // Every folder and each of its parents, below the top; a set orders parents first.
  std::set<std::string> below;
  auto add = [&](const std::string& dir) {
    for (size_t slash = dir.find('/'); slash != std::string::npos; slash = dir.find('/', slash + 1))
      below.insert(dir.substr(0, slash));
    below.insert(dir);
  };
  for (const auto& top : topFolders(files, dirs)) tree.order_.push_back(top);
  for (const auto& f : files) {
    if (!f.Dir.empty()) add(f.Dir);
  }
  for (const auto& d : dirs) add(d);

  auto failed = [&](const base::Error& e) -> base::Result<FolderTree> {
    tree.removeEmpty();
    return base::fail(base::wrap("Zielordner: %w", e));
  };
  std::set<std::string> parents;  // folders that got new entries
  for (const auto& top : tree.order_) {
    auto name = makeTop(saveDir, top);
    if (!name) return failed(name.error());
    tree.tops_[top] = *name;
    tree.made_.push_back(base::joinPath(saveDir, *name));
    parents.insert(saveDir);
  }
  for (const auto& dir : below) {
    const size_t slash = dir.find('/');
    if (slash == std::string::npos) continue;  // a top folder, made above
    const Place p = tree.place(dir);
    auto made = base::makeNewDir(p.folder);
    if (!made) return failed(made.error());
    if (*made) {
      tree.made_.push_back(p.folder);
      parents.insert(base::folderOf(p.folder));
    } else if (auto st = checkNoLinks(p.top, p.folder); !st) {
      // Two offered names that are one on this system (case, or made safe alike) share
      // their folder; anything else there was not made by this transfer.
      return failed(st.error());
    }
  }
  for (const auto& parent : parents) {
    if (auto st = base::syncDir(parent); !st) return failed(st.error());
  }
  return tree;
}

FolderTree::Place FolderTree::place(const std::string& dir) const {
  if (dir.empty()) return {saveDir_, ""};
  const size_t slash = dir.find('/');
  auto it = tops_.find(dir.substr(0, slash));
  if (it == tops_.end()) return {saveDir_, ""};  // not of this offer: flat, as without folders
  const std::string top = base::joinPath(saveDir_, it->second);
  if (slash == std::string::npos) return {top, top};
  return {base::joinPath(top, dir.substr(slash + 1)), top};
}

std::vector<std::string> FolderTree::tops() const {
  std::vector<std::string> out;
  for (const auto& top : order_) {
    if (auto it = tops_.find(top); it != tops_.end()) out.push_back(base::joinPath(saveDir_, it->second));
  }
  return out;
}

void FolderTree::removeEmpty() const {
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) base::removeIfEmpty(*it);
}

base::Status checkPathRoom(const std::string& saveDir, const Offer& offer) {
  if (!offer.HasFolders()) return {};
  constexpr size_t kNumber = 8;  // " (10000)", after a top folder's or a file's name
  const bool windows = base::kNativePathStyle == base::PathStyle::Windows;
  const size_t base = windows ? pathUnits(saveDir) : saveDir.size();
  auto length = [&](const std::string& s) { return windows ? pathUnits(s) : s.size(); };
  auto tooLong = [&](const std::string& rel) {
    return base::fail("Ein Pfad im Angebot ist zu lang für den Speicherordner des Empfängers: „" + rel + "“");
  };
  const size_t maxFile = windows ? 259 : 4095, maxFolder = windows ? 247 : 4095;
  for (const auto& f : offer.Files) {
    if (f.Dir.empty()) continue;
    const std::string rel = f.Dir + "/" + f.Name;
    if (base + 1 + length(rel) + 2 * kNumber > maxFile || base + 1 + length(f.Dir) + kNumber > maxFolder) {
      return tooLong(rel);
    }
  }
  for (const auto& d : offer.Dirs) {
    if (base + 1 + length(d) + kNumber > maxFolder) return tooLong(d);
  }
  return {};
}

base::Status checkNoLinks(const std::string& top, const std::string& folder) {
  if (top.empty()) return {};
  std::string at = folder;
  for (;;) {
    if (auto st = base::checkPlainDir(at); !st) {
      return base::fail(base::wrap("„" + at + "“ ist kein gewöhnlicher Ordner: %w", st.error()));
    }
    if (at.size() <= top.size()) return {};
    const std::string up = base::folderOf(at);
    if (up == at) return {};
    at = up;
  }
}

}  // namespace core
