#pragma once
// Text work for the Windows pickers and program starts. Pure functions, so they are
// built and tested on every platform.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pick {

// The texts of an open-file dialog's buffer: separated by single zero units and
// ended by an empty text (or the buffer's end).
std::vector<std::u16string> splitSelection(std::u16string_view buffer);

// The chosen paths from those texts: one text is the full path of one file; with
// several, the first is the folder and the others are names in it, joined in order.
std::vector<std::string> selectionPaths(const std::vector<std::string>& texts);

// folder and name joined with a backslash, unless folder already ends with one.
std::string joinWindowsPath(std::string_view folder, std::string_view name);

// One argument quoted so that the Microsoft C runtime's parser (CommandLineToArgvW)
// gives it back unchanged.
std::string quoteWindowsArg(std::string_view arg);

// A command line for CreateProcessW from an argument vector (program first).
std::string windowsCommandLine(const std::vector<std::string>& args);

// The command line that has the explorer at program show path: "/select," and the path
// for a file, so that it is shown selected in its folder, else the path alone. The path is
// always quoted: explorer splits its arguments at commas as well as at blanks, and it does
// not read the C runtime's escapes, so it is quoted as it is (no Windows name holds a
// quote). Nothing for a path with a quote or a line break.
std::optional<std::string> explorerCommandLine(const std::string& program, const std::string& path, bool isFile);

}  // namespace pick
