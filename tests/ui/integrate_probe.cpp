// Runs the desktop integration as a program of its own, so that tests can place the
// program file wherever they like: prints the message, or the error and exits 1.

#include <cstdio>

#include "ui/integrate.h"

int main() {
  auto got = ui::integrate();
  if (!got) {
    std::fprintf(stderr, "%s\n", got.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", got->c_str());
  return 0;
}
