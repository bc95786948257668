// The portable program runs on glibc 2.35, which has no arc4random (2.36), but the
// static libstdc++ of Debian 12 calls it for std::random_device. This definition, in
// the program itself, is the one the linker takes; getrandom is there since glibc 2.25.

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" uint32_t arc4random() noexcept {
  uint32_t v = 0;
  size_t got = 0;
  while (got < sizeof v) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(&v) + got, sizeof v - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      std::abort();  // no randomness: nothing safe to return
    }
  }
  return v;
}
