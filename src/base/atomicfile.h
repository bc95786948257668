#pragma once
// Files that must never be half-written: a temporary file beside the target, flushed,
// then renamed over it or next to what is there.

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

}  // namespace base
