// Windows: the program file is "Tarnwick/Tarnwick.exe" in the archive. A running
// program file cannot be replaced, only renamed, so the old one is moved aside
// (renameAside) and removed by CleanupOld at the next start.
#include <windows.h>

#include <ctime>
#include <string>

#include "brand/update.h"

namespace brand {

bool isBinaryInZip(std::string_view name) { return name == "Tarnwick/Tarnwick.exe" || name == "Brisken/Brisken.exe"; }

std::string_view platformWord() { return "windows"; }

base::Status placeProgram(const std::string& extracted, const std::string& program) {
  return renameAside(extracted, program, static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace brand
