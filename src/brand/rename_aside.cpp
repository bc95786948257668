// Replacing a program file that the system keeps locked while it runs (Windows): it can
// be renamed but not overwritten. Portable, so that the fallback path is tested on Linux too.
#include <filesystem>
#include <string>

#include "brand/update.h"

namespace brand {

namespace {

std::filesystem::path u8(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

base::Error fsError(const std::error_code& ec) { return base::Error(ec.message()); }

}  // namespace

base::Status renameAside(const std::string& extracted, const std::string& program, int64_t now) {
  const std::string old = program + ".old-" + std::to_string(now);
  std::error_code ec;
  std::filesystem::rename(u8(program), u8(old), ec);
  if (ec) return base::fail(fsError(ec));
  std::filesystem::rename(u8(extracted), u8(program), ec);
  if (ec) {
    std::error_code back;
    std::filesystem::rename(u8(old), u8(program), back);
    return base::fail(fsError(ec));
  }
  return {};
}

}  // namespace brand
