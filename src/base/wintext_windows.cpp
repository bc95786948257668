/*
 * Carries text, error codes and system paths between Windows and the program's UTF-8. Text goes
 * through the UTF-16 conversions of base/utf8.h; common error codes get fixed German words and the
 * rest the system's own message, and both folder lookups share inFolder.
 */
#include <windows.h>

#include "base/utf8.h"
#include "base/wintext.h"

namespace base {

// wide and narrow copy unit by unit between the two types, which loses nothing only while both
// have the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

std::wstring wide(std::string_view utf8) {
  const std::u16string u = toUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view utf16) { return fromUtf16(std::u16string(utf16.begin(), utf16.end())); }

namespace {

std::wstring inFolder(UINT (*folder)(LPWSTR, UINT), std::wstring_view name) {
  std::wstring dir(MAX_PATH, L'\0');
  UINT n = folder(dir.data(), static_cast<UINT>(dir.size()));
  // With too small a buffer these calls return the size needed, including the terminating zero; on
  // success they return the length without it. So n >= size means trying again, and n < size means
  // a complete path.
  if (n >= dir.size()) {
    dir.resize(n);
    n = folder(dir.data(), static_cast<UINT>(dir.size()));
  }
  // Without the folder there is nothing safe to start; an empty name makes the start fail.
  if (n == 0 || n >= dir.size()) return {};
  dir.resize(n);
  if (dir.back() != L'\\') dir += L'\\';
  return dir.append(name);
}

}  // namespace

std::wstring windowsFolderFile(std::wstring_view name) { return inFolder(GetSystemWindowsDirectoryW, name); }
std::wstring system32File(std::wstring_view name) { return inFolder(GetSystemDirectoryW, name); }

Error windowsError(unsigned long code) {
  // The causes users meet in the same words as on Linux, whatever the system's language.
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Error("Kein Speicherplatz mehr frei");
    case ERROR_ACCESS_DENIED:
      return Error("Keine Berechtigung");
    case ERROR_WRITE_PROTECT:
      return Error("Der Datenträger ist schreibgeschützt");
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Error("Die Datei wird von einem anderen Programm verwendet");
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Error("nicht gefunden", ErrorKind::Missing);
    case ERROR_FILENAME_EXCED_RANGE:
      return Error("Der Name ist zu lang");
    default:
      break;
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its pointer in
  // buf, which is why the address of buf is passed and LocalFree must follow. IGNORE_INSERTS
  // leaves placeholders such as %1 alone, as no arguments are given for them.
  wchar_t* buf = nullptr;
  const DWORD len =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text =
      len > 0 && buf != nullptr ? narrow(std::wstring_view(buf, len)) : "Systemfehler " + std::to_string(code);
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  ErrorKind kind = ErrorKind::Plain;
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) kind = ErrorKind::Exists;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = ErrorKind::Missing;
  return Error(std::move(text), kind);
}

}  // namespace base
