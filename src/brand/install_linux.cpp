// Linux: the program file is "Tarnwick/Tarnwick" in the archive and is replaced by one
// rename; the running process keeps its old file open and is not disturbed.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "brand/update.h"

namespace brand {

bool isBinaryInZip(std::string_view name) { return name == "Tarnwick/Tarnwick" || name == "Brisken/Brisken"; }

std::string_view platformWord() { return "linux"; }

std::string programPath(bool resolveLinks) {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      if (!resolveLinks) return path;
      char* real = ::realpath(path.c_str(), nullptr);
      if (real == nullptr) return path;
      std::string resolved(real);
      std::free(real);
      return resolved;
    }
    buf.resize(buf.size() * 2);
  }
}

base::Status placeProgram(const std::string& extracted, const std::string& program) {
  if (::rename(extracted.c_str(), program.c_str()) != 0) return base::fail(base::systemError(errno));
  return {};
}

}  // namespace brand
