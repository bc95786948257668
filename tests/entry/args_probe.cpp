// Writes the arguments as the program reads them (programArgs), after the first, to the
// file the first names: one UTF-8 line each. For tests/entry/startup_windows_test.cpp.
#include <fstream>

#include "base/path.h"
#include "startup.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = programArgs(argc, argv);
  if (args.empty()) return 2;
  std::ofstream out(base::fsPath(args[0]), std::ios::binary);
  for (size_t i = 1; i < args.size(); ++i) out << args[i] << "\n";
  return out ? 0 : 1;
}
