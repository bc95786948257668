// The Windows pickers: the common file dialog, the folder browser and the explorer.
// Each dialog runs on the calling thread from start to end, as the common dialogs
// and COM require; callers run Files and Folder on a thread of their own.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commdlg.h>
#include <objbase.h>
#include <shlobj.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "base/wintext.h"
#include "pick/pick.h"
#include "pick/windows_text.h"

namespace pick {

namespace {

// The flags of the open-file dialog: explorer style, several files, the file and its
// folder must exist, the working folder stays, no read-only box.
constexpr DWORD kOpenFlags =
    OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
static_assert(kOpenFlags == 0x00081A0C);

// Only file-system folders, new dialog style.
constexpr UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
static_assert(kBrowseFlags == 0x41);

#ifdef _WIN64
static_assert(sizeof(OPENFILENAMEW) == 152);
#endif

constexpr DWORD kFileBufferUnits = 65536;
constexpr size_t kDisplayNameUnits = 260;
constexpr size_t kPathUnits = 4096;

using base::narrow;
using base::wide;

std::string narrow(const wchar_t* p) { return narrow(std::wstring_view(p)); }

// Starts the program at its full path with the command line and does not wait for it.
void startProcess(const std::wstring& program, const std::string& commandLine) {
  std::wstring cmd = wide(commandLine);
  std::vector<wchar_t> line(cmd.begin(), cmd.end());
  line.push_back(L'\0');  // CreateProcessW may write into the command line
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The program by name, never searched for: our own folder would come first.
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

}  // namespace

base::Result<std::vector<std::string>> Files(const std::string& title) {
  std::vector<wchar_t> buffer(kFileBufferUnits, L'\0');
  const std::wstring wtitle = wide(title);
  // "Alle Dateien", a zero, "*.*", a zero, and the literal's closing zero.
  static const wchar_t kFilter[] = L"Alle Dateien\0*.*\0";

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = nullptr;
  ofn.lpstrFilter = kFilter;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = kFileBufferUnits;
  ofn.lpstrTitle = wtitle.c_str();
  ofn.Flags = kOpenFlags;

  if (!GetOpenFileNameW(&ofn)) {
    // A selection too long for the buffer is an extended error too.
    if (CommDlgExtendedError() != 0) return base::fail(base::errNoDialog());
    return base::fail(base::errCancelled());
  }

  std::u16string units(buffer.begin(), buffer.end());
  std::vector<std::string> texts;
  for (const std::u16string& t : splitSelection(units)) texts.push_back(base::fromUtf16(t));
  std::vector<std::string> paths = selectionPaths(texts);
  if (paths.empty()) return base::fail(base::errCancelled());
  return paths;
}

base::Result<std::string> Folder(const std::string& title) {
  // Its result does not matter: an apartment already set up serves as well.
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct ComGuard {
    bool owned;
    ~ComGuard() {
      if (owned) CoUninitialize();
    }
  } guard{SUCCEEDED(init)};

  std::vector<wchar_t> displayName(kDisplayNameUnits, L'\0');
  const std::wstring wtitle = wide(title);
  BROWSEINFOW bi{};
  bi.hwndOwner = nullptr;
  bi.pidlRoot = nullptr;
  bi.pszDisplayName = displayName.data();
  bi.lpszTitle = wtitle.c_str();
  bi.ulFlags = kBrowseFlags;
  bi.lpfn = nullptr;

  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&bi);
  if (item == nullptr) return base::fail(base::errCancelled());

  std::vector<wchar_t> path(kPathUnits, L'\0');
  const BOOL ok = SHGetPathFromIDListW(item, path.data());
  CoTaskMemFree(item);
  if (!ok) return base::fail(base::errNoDialog());
  return narrow(path.data());
}

void Open(const std::string& path) {
  if (base::trimSpace(path).empty()) return;
  const std::wstring wpath = wide(path);
  const DWORD attrs = GetFileAttributesW(wpath.c_str());
  const bool isFile = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
  const std::wstring explorer = base::windowsFolderFile(L"explorer.exe");
  if (explorer.empty()) return;
  if (auto line = explorerCommandLine(narrow(explorer), path, isFile)) startProcess(explorer, *line);
}

}  // namespace pick
