/*
 * Builds the German display strings from plain values and keeps no state; the counts in plural and
 * textLength go through grouped, so they share its digit grouping.
 */
#include "ui/format.h"

#include <algorithm>
#include <cstdio>

#include "base/utf8.h"

namespace ui {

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
  // Any other device kind, including an empty one, adds nothing to the system's name.
  if (dev == "phone")
    out += " · Handy";
  else if (dev == "tablet")
    out += " · Tablet";
  return out;
}

std::string plural(int64_t n, std::string_view singular, std::string_view pluralWord) {
  // Only exactly 1 takes the singular; 0 and negative counts take the plural word.
  if (n == 1) return "1 " + std::string(singular);
  return grouped(n) + " " + std::string(pluralWord);
}

std::string grouped(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  // Working from the right keeps the positions still to come valid: 1234567 gets a point at 4,
  // then at 1; i > 0 prevents a leading point in 123.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ".");
  return (n < 0 ? "-" : "") + digits;
}

std::string nameList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " und " : ", ";
    out += names[i];
  }
  return out;
}

std::string textLength(std::string_view text) {
  const auto chars = static_cast<int64_t>(base::codePointCount(text));
  // Line breaks plus one, so "a\n" counts as two lines.
  const auto lines = static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  std::string s = "Der Text hat " + grouped(chars) + " Zeichen";
  if (lines > 1) s += " in " + grouped(lines) + " Zeilen";
  return s + ".";
}

std::string preview(std::string_view text, size_t n) {
  // n + 1 code points take at most 4 × (n + 1) bytes.
  const std::u32string cps = base::decodeUtf8(text.substr(0, 4 * (n + 1)));
  if (cps.size() <= n) return std::string(text);
  return base::encodeUtf8(cps.substr(0, n)) + " …";
}

}  // namespace ui
