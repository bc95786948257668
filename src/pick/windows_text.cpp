/*
 * Turns an open-file dialog's buffer into full paths, and argument lists into Windows command
 * lines. splitSelection cuts the buffer up and selectionPaths joins the pieces, which are narrow
 * strings by then. windowsCommandLine quotes each argument with quoteWindowsArg;
 * explorerCommandLine does so for the program only and puts plain quotes around the path.
 */
#include "pick/windows_text.h"

namespace pick {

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
  // An empty argument is quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Example: a\"b has one backslash before the quote, so 2 * 1 + 1 = 3 are written: a\\\"b.
    // Before other characters backslashes are written as they are.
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

std::optional<std::string> explorerCommandLine(const std::string& program, const std::string& path, bool isFile) {
  if (path.find_first_of("\"\r\n") != std::string::npos || path.empty()) return std::nullopt;
  std::string out = quoteWindowsArg(program) + " ";
  if (isFile) out += "/select,";
  return out + "\"" + path + "\"";
}

}  // namespace pick
