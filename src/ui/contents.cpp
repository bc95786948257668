/*
 * Condenses a file list to one entry per top folder and per loose file, and words those entries
 * for the user. Both entries overloads run the same template; entryLine and entriesTitle build on
 * folderTitle, so a folder reads the same in each.
 */
#include "ui/contents.h"

#include <cstdint>
#include <unordered_map>

#include "ui/format.h"

namespace ui {

namespace {

// One pass with a map from top folder to its entry: the lists may hold 20,000 files.
template <class File>
std::vector<Entry> group(const std::vector<File>& files, const std::vector<std::string>& dirs) {
  std::vector<Entry> out;
  // The keys are views into the caller's Dir strings, not into out, whose strings may move as it
  // grows.
  std::unordered_map<std::string_view, size_t> folders;
  for (size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    if (f.Dir.empty()) {
      out.push_back(Entry{f.Name, false, 1, f.Size, i});
      continue;
    }
    const std::string_view top = topFolder(f.Dir);
    // out.size() is the index a new entry is about to get; for a known folder the old index stays.
    // Files in a/x, b and a/y give a index 0 and b index 1, and the third file is added to entry
    // 0.
    auto [it, added] = folders.try_emplace(top, out.size());
    if (added) out.push_back(Entry{std::string(top), true, 0, 0, i});
    Entry& e = out[it->second];
    ++e.Files;
    // Sizes from a peer saturate instead of overflowing, as the offer's total does.
    e.Size = f.Size > 0 && e.Size > INT64_MAX - f.Size ? INT64_MAX : e.Size + f.Size;
  }
  for (const std::string& d : dirs) {
    const std::string_view top = topFolder(d);
    // A folder that already has an entry gets no second one: an empty "Fotos/leer" adds nothing
    // when Fotos holds files.
    if (top.empty() || folders.contains(top)) continue;
    folders.emplace(top, out.size());
    out.push_back(Entry{std::string(top), true, 0, 0, 0});
  }
  return out;
}

}  // namespace

// "Fotos/2024" gives "Fotos". Without a slash, find gives npos and substr takes the whole string.
std::string_view topFolder(std::string_view dir) { return dir.substr(0, dir.find('/')); }

std::vector<Entry> entries(const std::vector<core::FileInfo>& files, const std::vector<std::string>& dirs) {
  return group(files, dirs);
}

std::vector<Entry> entries(const std::vector<core::LocalFile>& files, const std::vector<std::string>& dirs) {
  return group(files, dirs);
}

std::string folderTitle(const Entry& e) { return e.Name + " – " + plural(e.Files, "Datei", "Dateien"); }

std::string entryLine(const Entry& e) {
  if (e.Folder) return folderTitle(e) + ", " + humanSize(e.Size);
  return e.Name + "  (" + humanSize(e.Size) + ")";
}

std::string entriesTitle(const std::vector<Entry>& es) {
  if (es.empty()) return "";
  int64_t files = 0;
  bool folder = false;
  for (const Entry& e : es) {
    files += e.Files;
    folder = folder || e.Folder;
  }
  // Tested before the counts, so that a single loose file is shown by its name and not as a count
  // of one.
  if (es.size() == 1) return es[0].Folder ? folderTitle(es[0]) : es[0].Name;
  if (!folder) return plural(files, "Datei", "Dateien");
  return es[0].Name + " und " + std::to_string(es.size() - 1) + " weitere – " + plural(files, "Datei", "Dateien");
}

}  // namespace ui
