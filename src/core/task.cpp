#include "core/task.h"

#include <cstdio>
#include <stdexcept>

namespace core {

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unbekannte Ausnahme";
  }
}

void reportThrow(const char* where, std::exception_ptr e, const OnThrow& onThrow) {
  const std::string what = describe(e);
  std::fprintf(stderr, "Tarnwick: %s: %s\n", where, what.c_str());
  if (!onThrow) return;
  try {
    onThrow(what);
  } catch (...) {
    // Rethrowing here would end an I/O thread; saying so is all that is left.
    std::fprintf(stderr, "Tarnwick: %s (beim Aufräumen): %s\n", where, describe(std::current_exception()).c_str());
  }
}

std::string thrownError(const std::string& what) { return "interner Fehler: " + what; }

}  // namespace core
