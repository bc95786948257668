#pragma once
// Files that must never be half-written, and small path helpers.

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace base {

// Writes data to path + ".tmp" (created or truncated, with the given permissions),
// flushes it to disk and renames it over path. On failure the old file is untouched;
// a failed rename leaves the ".tmp" file behind.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t permissions);

// Reads a whole file.
Result<std::string> readFile(const std::string& path);

// Lexical clean of a slash-separated path: removes "." and empty elements, resolves
// ".." against the element before it, never goes above the root; "" becomes ".".
std::string cleanPath(std::string_view path);

// a joined with b by a slash, cleaned.
std::string joinPath(std::string_view a, std::string_view b);

// Makes path absolute against the working directory and cleans it.
Result<std::string> absolutePath(std::string_view path);

// Creates dir and its missing parents with the given permissions.
Status makeDirs(const std::string& dir, mode_t permissions);

// n random bytes from the system's strong source, as lowercase hex (2n characters).
std::string randomHex(size_t n);

}  // namespace base
