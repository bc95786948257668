#pragma once
// Files that must never be half-written, and small path helpers.

#include <filesystem>
#include <optional>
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

// Moves a damaged file out of the way without losing it, so the user can restore it:
// "<path>.defekt", or "<path>.defekt-2" and so on when earlier ones are there. Gives the
// name it now has (its last element).
Result<std::string> keepAside(const std::string& path);

// Whether anything is at path; a link counts even when it leads nowhere.
Result<bool> pathExists(const std::string& path);

// Reads a whole file. A file that is not there gives an error of kind Missing.
Result<std::string> readFile(const std::string& path);

// How paths are spelled: POSIX has "/" alone; Windows takes "\\" and "/" alike, writes
// "\\", and has roots such as "C:\\", "C:" (a drive's working folder) and "\\\\server\\share\\".
enum class PathStyle { Posix, Windows };
// The running system's style (from the platform file).
extern const PathStyle kNativePathStyle;

// Lexical clean: removes "." and empty elements, resolves ".." against the element
// before it, never goes above a root; "" becomes ".".
std::string cleanPath(std::string_view path, PathStyle style = kNativePathStyle);

// The folder part: "a/b" gives "a", "/b" gives "/", "b" gives ".".
std::string folderOf(std::string_view path, PathStyle style = kNativePathStyle);

// The last element, separators at the end ignored: "/a/b/" gives "b", "/" gives "/",
// "" gives ".".
std::string lastElement(std::string_view path, PathStyle style = kNativePathStyle);

// a joined with b by a separator, cleaned.
std::string joinPath(std::string_view a, std::string_view b, PathStyle style = kNativePathStyle);

// A UTF-8 path as std::filesystem's path and back; on Windows a path built from a
// plain std::string would be read in the ANSI code page instead.
std::filesystem::path fsPath(std::string_view utf8);
std::string pathText(const std::filesystem::path& p);

// An environment variable as UTF-8; nothing when it is unset.
std::optional<std::string> envVar(const char* name);

// Makes path absolute against the working directory and cleans it.
Result<std::string> absolutePath(std::string_view path);

// Makes the names in dir (renames into it) survive a power cut. On Windows a rename
// that writes through is on disk already: nothing to do there.
Status syncDir(const std::string& dir);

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
