#pragma once
// What a list of files holds, as the user chose it: each top folder once, with how
// many files it holds and their size, and loose files one by one. The send list, the
// offer dialog and the transfer rows show these instead of every file, so a folder of
// 20,000 files is one line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/node.h"
#include "core/protocol.h"

namespace ui {

struct Entry {
  std::string Name;  // the file's, or the top folder's
  bool Folder = false;
  int64_t Files = 0;  // a loose file: 1
  int64_t Size = 0;
  size_t First = 0;  // the index of its first file in the list (a folder without files: 0)
};

// The entries in the order they first appear; folders in dirs that hold no file come last.
std::vector<Entry> entries(const std::vector<core::FileInfo>& files, const std::vector<std::string>& dirs = {});
std::vector<Entry> entries(const std::vector<core::LocalFile>& files, const std::vector<std::string>& dirs);
// The first segment of a '/'-separated folder: the folder the user chose.
std::string_view topFolder(std::string_view dir);

// "Fotos – 1.234 Dateien"
std::string folderTitle(const Entry& e);
// A folder: "Fotos – 1.234 Dateien, 2,12 GB"; a file: "Bericht.pdf  (19 B)".
std::string entryLine(const Entry& e);
// A list's title in one line: its only entry ("Bericht.pdf", "Fotos – 1.234 Dateien"),
// the count of loose files ("3 Dateien"), or the first entry and the rest
// ("Fotos und 2 weitere – 1.236 Dateien").
std::string entriesTitle(const std::vector<Entry>& es);

}  // namespace ui
