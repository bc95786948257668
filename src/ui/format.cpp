#include "ui/format.h"

#include <cstdio>

#include "base/utf8.h"

namespace ui {

std::string humanSize(int64_t n) {
  char buf[64];
  auto comma = [](std::string s) {
    if (auto p = s.find('.'); p != std::string::npos) s[p] = ',';
    return s;
  };
  const double d = static_cast<double>(n);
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

std::string osLabel(std::string_view os, std::string_view dev) {
  std::string out;
  if (os == "windows")
    out = "Windows";
  else if (os == "linux")
    out = "Linux";
  else if (os == "android")
    out = "Android";
  else
    out = std::string(os);
  if (dev == "phone")
    out += " · Handy";
  else if (dev == "tablet")
    out += " · Tablet";
  return out;
}

std::string plural(int64_t n, std::string_view singular, std::string_view pluralWord) {
  if (n == 1) return "1 " + std::string(singular);
  return std::to_string(n) + " " + std::string(pluralWord);
}

std::string preview(std::string_view text, size_t n) {
  // n + 1 code points take at most 4 × (n + 1) bytes.
  const std::u32string cps = base::decodeUtf8(text.substr(0, 4 * (n + 1)));
  if (cps.size() <= n) return std::string(text);
  return base::encodeUtf8(cps.substr(0, n)) + " …";
}

}  // namespace ui
