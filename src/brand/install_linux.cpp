// Linux: the program file is "Tarnwick/Tarnwick" in the archive and is replaced by one
// rename; the running process keeps its old file open and is not disturbed.
#include <cerrno>
#include <cstdio>

#include "brand/update.h"

namespace brand {

bool isBinaryInZip(std::string_view name) { return name == "Tarnwick/Tarnwick" || name == "Brisken/Brisken"; }

std::string_view platformWord() { return "linux"; }

base::Status placeProgram(const std::string& extracted, const std::string& program) {
  if (::rename(extracted.c_str(), program.c_str()) != 0) return base::fail(base::systemError(errno));
  return {};
}

}  // namespace brand
