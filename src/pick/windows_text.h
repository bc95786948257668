#pragma once
// Text work for the Windows pickers and program starts. Pure functions, so they are
// built and tested on every platform.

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

// The arguments for explorer.exe to show path: "/select," and the path for a file, so
// that it is shown selected in its folder, else the path alone.
std::vector<std::string> explorerArgs(const std::string& path, bool isFile);

}  // namespace pick
