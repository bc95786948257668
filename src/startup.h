#pragma once
// What the program does first, and what differs by system there: where DLLs may come
// from, how the arguments are read, and handing the foreground to the running copy.

#include <string>
#include <vector>

// Windows: DLLs load from System32 only, never from the program's own folder (where a
// received file may lie) or the working folder. Called first in main, before anything
// loads a DLL; the ones the program imports from outside the KnownDLLs are delay-loaded
// (cmake/windows.cmake), so they load after this. Elsewhere nothing to do.
void restrictDllSearch();

// The arguments after the program's name, as UTF-8. Windows: from the UTF-16 command
// line, whatever the ANSI code page is.
std::vector<std::string> programArgs(int argc, char** argv);

// Before a hand-over: lets the running copy bring its window to the front (Windows
// gives the foreground only to the process the user started last, and to those it allows).
void allowForeground();
