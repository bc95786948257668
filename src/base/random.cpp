#include "base/random.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

namespace base {

std::string randomHex(size_t n) {
  std::vector<unsigned char> bytes(n);
  if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
    // The strong source failing means the system is unusable for keys anyway.
    std::abort();
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace base
