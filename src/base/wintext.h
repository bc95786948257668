#pragma once
// Windows only: the system speaks UTF-16 and reports errors as codes; the program
// keeps UTF-8 everywhere else. Every Windows file converts through these.

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// UTF-8 to the system's UTF-16 and back; invalid input becomes U+FFFD.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for a GetLastError or WSA code (without the trailing full stop),
// with the kinds callers compare (Exists, Missing).
Error windowsError(unsigned long code);

// A file of the system by its full path: in the Windows folder ("explorer.exe") or in
// System32 ("WindowsPowerShell\\v1.0\\powershell.exe"). A program started by its bare
// name is looked for in our own folder first, where a received file may lie.
std::wstring windowsFolderFile(std::wstring_view name);
std::wstring system32File(std::wstring_view name);

}  // namespace base
