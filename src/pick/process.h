#pragma once
// Starting external programs with an argument vector; no shell ever sees the arguments.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace pick {

// The full path of an executable file called name in the folders of PATH (a name with
// a slash is taken as it is), or nothing when there is none.
std::optional<std::string> lookPath(const std::string& name);

// Runs program with args (program itself is argument 0), standard input and standard
// error on /dev/null, and returns what it wrote to standard output. Fails when it could
// not be started or did not end with exit status 0.
base::Result<std::string> runOutput(const std::string& program, const std::vector<std::string>& args);

// Starts program with args, its standard streams on /dev/null, and returns without
// waiting for it. The program runs as a grandchild that init adopts, so no zombie is
// left behind and nobody has to wait for it.
base::Status startDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace pick
