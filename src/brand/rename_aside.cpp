// Replacing a program file that the system keeps locked while it runs (Windows): it can
// be renamed but not overwritten. Portable, so that the fallback path is tested on Linux too.
#include <filesystem>
#include <string>

#include "base/fileutil.h"
#include "brand/update.h"

namespace brand {

namespace {

base::Error fsError(const std::error_code& ec) { return base::Error(ec.message()); }

}  // namespace

base::Status renameAside(const std::string& extracted, const std::string& program, int64_t now) {
  const std::string old = program + ".old-" + std::to_string(now);
  std::error_code ec;
  std::filesystem::rename(base::fsPath(program), base::fsPath(old), ec);
  if (ec) return base::fail(fsError(ec));
  std::filesystem::rename(base::fsPath(extracted), base::fsPath(program), ec);
  if (ec) {
    std::error_code back;
    std::filesystem::rename(base::fsPath(old), base::fsPath(program), back);
    return base::fail(fsError(ec));
  }
  return {};
}

}  // namespace brand
