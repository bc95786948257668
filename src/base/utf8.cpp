/*
 * Converts between UTF-8, code points and UTF-16, and builds trimming, case mapping and comparison
 * on top. UTF-8 is decoded through forEachCodePoint and written through appendUtf8; both put
 * U+FFFD in place of what they cannot handle, so invalid bytes do not survive a round trip. The
 * escape pair serves bytes that must survive: it walks the input itself and keeps a bad byte as a
 * mark with two hex digits.
 */
#include "base/utf8.h"

#include <utf8proc.h>

namespace base {

namespace {

template <class Fn>
void forEachCodePoint(std::string_view s, Fn fn) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // An invalid sequence gives a negative result. Stepping on by one byte keeps the loop moving
    // and lets a valid character right after the bad byte be found.
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    fn(static_cast<char32_t>(cp));
    p += n;
    left -= n;
  }
}

template <class Map>
std::string mapEach(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  forEachCodePoint(s, [&](char32_t cp) { appendUtf8(out, map(cp)); });
  return out;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  // utf8proc writes nothing and returns 0 for a value above U+10FFFF.
  if (n <= 0) n = utf8proc_encode_char(0xFFFD, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  forEachCodePoint(s, [&](char32_t cp) { out.push_back(cp); });
  return out;
}

std::string encodeUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) appendUtf8(out, cp);
  return out;
}

size_t codePointCount(std::string_view s) {
  size_t n = 0;
  forEachCodePoint(s, [&](char32_t) { ++n; });
  return n;
}

bool isSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  if (cp < 0x100) return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

std::string trimSpace(std::string_view s) {
  // The text is rebuilt from code points, so an invalid byte in the middle comes back as U+FFFD
  // even when nothing is trimmed.
  std::u32string cps = decodeUtf8(s);
  size_t b = 0, e = cps.size();
  while (b < e && isSpace(cps[b])) ++b;
  while (e > b && isSpace(cps[e - 1])) --e;
  return encodeUtf8(std::u32string_view(cps).substr(b, e - b));
}

std::string toLower(std::string_view s) {
  return mapEach(
      s, [](char32_t cp) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))); });
}

std::string toUpper(std::string_view s) {
  return mapEach(
      s, [](char32_t cp) { return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))); });
}

bool equalFold(std::string_view a, std::string_view b) {
  std::u32string x = decodeUtf8(a), y = decodeUtf8(b);
  // Simple mappings turn one code point into exactly one, so texts of different length cannot
  // match.
  if (x.size() != y.size()) return false;
  auto lower = [](char32_t c) { return utf8proc_tolower(static_cast<utf8proc_int32_t>(c)); };
  auto upper = [](char32_t c) { return utf8proc_toupper(static_cast<utf8proc_int32_t>(c)); };
  for (size_t i = 0; i < x.size(); ++i) {
    char32_t p = x[i], q = y[i];
    // Both directions are needed: "σ" and "ς" stay different in lower case but share the upper
    // case "Σ", while the Kelvin sign meets "K" only in lower case.
    if (p == q || lower(p) == lower(q) || upper(p) == upper(q)) continue;
    // Catches pairs that meet only after both steps: U+03F4 and U+03D1 differ in lower and in
    // upper case, yet both arrive at "θ" here.
    if (lower(upper(p)) == lower(upper(q))) continue;
    return false;
  }
  return true;
}

namespace {

// U+FDD0: a noncharacter, never text a person or a program writes on purpose.
constexpr std::string_view kByteMark = "\xEF\xB7\x90";

// Takes upper case only, as escapeInvalidUtf8 writes it; -1 means no such digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string escapeInvalidUtf8(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // A U+FDD0 in the text is escaped as well, otherwise unescaping would take it for a mark
    // written here. Its three bytes become three marks, followed by EF, B7 and 90.
    if (n > 0 && cp != 0xFDD0) {
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    } else {
      if (n <= 0) n = 1;
      for (utf8proc_ssize_t i = 0; i < n; ++i) {
        out += kByteMark;
        out += hex[p[i] >> 4];
        out += hex[p[i] & 15];
      }
    }
    p += n;
    left -= n;
  }
  return out;
}

std::string unescapeInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s.substr(i, kByteMark.size()) == kByteMark && i + kByteMark.size() + 2 <= s.size()) {
      int hi = hexValue(s[i + kByteMark.size()]), lo = hexValue(s[i + kByteMark.size() + 1]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += kByteMark.size() + 2;
        continue;
      }
    }
    // A mark without two upper-case hex digits behind it is ordinary text and is copied unchanged.
    out += s[i++];
  }
  return out;
}

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char32_t cp : decodeUtf8(s)) {
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // not a scalar value
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // U+1F600 leaves 0xF600 here; its upper ten bits are 0x3D and its lower ten 0x200, which
      // gives the pair D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  return out;
}

std::string fromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      char32_t cp = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      appendUtf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUtf8(out, 0xFFFD);  // a lone surrogate
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace base
