#include "pick/windows_text.h"

#include "base/utf8.h"

namespace pick {

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char32_t cp : base::decodeUtf8(s)) {
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // not a scalar value
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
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
      base::appendUtf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      base::appendUtf8(out, 0xFFFD);  // a lone surrogate
    } else {
      base::appendUtf8(out, u);
    }
  }
  return out;
}

std::vector<std::u16string> splitSelection(std::u16string_view buffer) {
  std::vector<std::u16string> out;
  size_t start = 0;
  while (start < buffer.size()) {
    size_t end = buffer.find(u'\0', start);
    if (end == std::u16string_view::npos) end = buffer.size();
    if (end == start) break;  // the empty text ends the list
    out.emplace_back(buffer.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string joinWindowsPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

std::vector<std::string> selectionPaths(const std::vector<std::string>& texts) {
  if (texts.size() <= 1) return texts;
  std::vector<std::string> out;
  out.reserve(texts.size() - 1);
  for (size_t i = 1; i < texts.size(); ++i) out.push_back(joinWindowsPath(texts[0], texts[i]));
  return out;
}

std::string quoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself escaped.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so it stays a quote.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::string windowsCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += quoteWindowsArg(args[i]);
  }
  return out;
}

std::vector<std::string> explorerArgs(const std::string& path, bool isFile) {
  if (isFile) return {"/select,", path};
  return {path};
}

}  // namespace pick
