// How a refusal at start reaches the user on Linux: standard error, which a terminal
// or the desktop's journal shows.
#include <cstdio>
#include <cstdlib>

#include "instance.h"

void fail(const base::Error& err) {
  std::fprintf(stderr, "Tarnwick: %s\n", err.text().c_str());
  std::fflush(stderr);
  std::_Exit(1);
}
