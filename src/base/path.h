#pragma once
// Paths as text: their spelling on POSIX and on Windows, cleaning, joining, and the
// crossing to std::filesystem.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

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

// Makes path absolute against the working directory and cleans it.
Result<std::string> absolutePath(std::string_view path);

}  // namespace base
