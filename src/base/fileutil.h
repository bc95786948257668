#pragma once
// Files that must never be half-written, and small path helpers.

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Writes data to a new temporary file beside path, flushes it to disk and renames it
// over path, then flushes the folder. On failure the old file is untouched and the
// temporary file is gone.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned permissions);

// The same, but only when nothing is at path yet: true when data was written, false when
// something already was there (it is left untouched), so two writers cannot both win.
Result<bool> createFileAtomic(const std::string& path, std::string_view data, unsigned permissions);

// The two steps of writeFileAtomic for callers that tell their failures apart.
// writeTemp: data in a new file "<path>.<random>.tmp", opened without following links and
// never an existing one, so a planted link or a second writer cannot meet it; flushed to disk.
Result<std::string> writeTemp(const std::string& path, std::string_view data, unsigned permissions);
// Renames tmp over path and flushes the folder; on failure tmp is removed.
Status replaceWith(const std::string& tmp, const std::string& path);

// Moves from to to, never replacing what is at to: false when something is there (from
// stays then), also on file systems that cannot rename without replacing.
Result<bool> renameNoReplace(const std::string& from, const std::string& to);

// Whether anything is at path; a link counts even when it leads nowhere.
Result<bool> pathExists(const std::string& path);

// Reads a whole file. A file that is not there gives an error of kind Missing.
Result<std::string> readFile(const std::string& path);

// Lexical clean of a slash-separated path: removes "." and empty elements, resolves
// ".." against the element before it, never goes above the root; "" becomes ".".
std::string cleanPath(std::string_view path);

// The folder part of a slash-separated path: "a/b" gives "a", "/b" gives "/", "b" gives ".".
std::string folderOf(std::string_view path);

// a joined with b by a slash, cleaned.
std::string joinPath(std::string_view a, std::string_view b);

// Makes path absolute against the working directory and cleans it.
Result<std::string> absolutePath(std::string_view path);

// Creates dir and its missing parents with the given permissions.
Status makeDirs(const std::string& dir, unsigned permissions);

// Refuses a folder that another user owns or that others may write ("<dir> gehört einem
// anderen Benutzer"): files in it could be planted or swapped. A folder that does not exist
// is fine; whoever creates it makes it owner-only. Write access for the user's own
// private group (same name, no other members) counts as the user's.
Status checkPrivateDir(const std::string& dir);
bool isPrivateGroup(unsigned gid);

// n random bytes from the system's strong source, as lowercase hex (2n characters).
std::string randomHex(size_t n);

}  // namespace base
