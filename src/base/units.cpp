/*
 * Picks the unit by powers of 1024 and swaps printf's decimal point for a comma: 1572864 gives
 * "1,5 MB".
 */
#include "base/units.h"

#include <cstdio>

namespace base {

std::string humanSize(int64_t n) {
  char buf[64];
  auto comma = [](std::string s) {
    if (auto p = s.find('.'); p != std::string::npos) s[p] = ',';
    return s;
  };
  const double d = static_cast<double>(n);
  // Negative numbers end up here too and are printed as plain bytes, so -5 gives "-5 B".
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
    return buf;
  }
  if (n < 1048576) {
    std::snprintf(buf, sizeof buf, "%.0f KB", d / 1024);
    return buf;
  }
  if (n < 1073741824) {
    std::snprintf(buf, sizeof buf, "%.1f MB", d / 1024 / 1024);
    return comma(buf);
  }
  std::snprintf(buf, sizeof buf, "%.2f GB", d / 1024 / 1024 / 1024);
  return comma(buf);
}

}  // namespace base
