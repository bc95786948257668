#include "core/leftovers.h"

#include <filesystem>

#include "base/path.h"
#include "base/random.h"

namespace core {

namespace fs = std::filesystem;

bool isPartName(std::string_view name) {
  constexpr std::string_view prefix = ".tarnwick-", suffix = ".part";
  constexpr size_t digits = 16;  // randomHex(8), as the receiving side names them
  if (name.size() != prefix.size() + digits + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  for (char c : name.substr(prefix.size(), digits)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return true;
}

size_t RemoveLeftovers(const std::string& folder, std::chrono::system_clock::time_point now,
                       const std::set<std::string>& kept) {
  std::error_code ec;
  size_t removed = 0;
  // Compared as paths: a kept part may be named with either separator on Windows.
  std::set<fs::path> keep;
  for (const auto& k : kept) keep.insert(base::fsPath(k).lexically_normal());
  for (fs::directory_iterator it(base::fsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!isPartName(base::pathText(p.filename())) || keep.contains(p.lexically_normal())) continue;
    std::error_code fileEc;
    // symlink_status and remove act on the name itself, never on what a link points to.
    if (!fs::is_regular_file(fs::symlink_status(p, fileEc))) continue;
    auto changed = fs::last_write_time(p, fileEc);
    if (fileEc || std::chrono::file_clock::to_sys(changed) > now - kLeftoverAge) continue;
    if (fs::remove(p, fileEc)) ++removed;
  }
  return removed;
}

}  // namespace core
