// Windows places: the program file, the roaming application-data folder, the profile
// and Downloads known folders, the temporary folder, computer and user names. Every
// text comes from the wide (UTF-16) calls.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which they need
#include <knownfolders.h>
#include <shlobj.h>
#define SECURITY_WIN32
#include <security.h>

#include <vector>

#include "base/path.h"
#include "base/selfpath.h"
#include "base/wintext.h"
#include "config/settings.h"

namespace config {

namespace {

// A known folder as UTF-8, or nothing where the system has none (a service account).
std::optional<std::string> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::string> out;
  if (SUCCEEDED(hr) && path != nullptr && *path != L'\0') out = base::narrow(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace

std::optional<std::string> executablePath() {
  auto path = base::programPath(true);
  if (!path) return std::nullopt;
  return *path;
}

std::optional<std::string> homeDir() { return knownFolder(FOLDERID_Profile); }

// %APPDATA%: the roaming application-data folder.
std::optional<std::string> userConfigDir() { return knownFolder(FOLDERID_RoamingAppData); }

std::string tempDir() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\Temp";
  return base::cleanPath(base::narrow(std::wstring_view(buf, n)));
}

std::string hostName() {
  DWORD n = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &n);
  if (n == 0) return "";
  std::vector<wchar_t> buf(n);
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &n)) return "";
  return base::narrow(std::wstring_view(buf.data(), n));
}

// The display name of a domain or Microsoft account; a local account without one gives
// the login name ("DOMAIN\user" is cut to the user by defaultNameFor).
std::string userName() {
  ULONG n = 0;
  GetUserNameExW(NameDisplay, nullptr, &n);
  if (n > 0) {
    std::vector<wchar_t> buf(n + 1);
    if (GetUserNameExW(NameDisplay, buf.data(), &n) && n > 0) return base::narrow(std::wstring_view(buf.data(), n));
  }
  DWORD m = 0;
  GetUserNameW(nullptr, &m);
  if (m == 0) return "";
  std::vector<wchar_t> buf(m);
  if (!GetUserNameW(buf.data(), &m) || m == 0) return "";
  return base::narrow(std::wstring_view(buf.data(), m - 1));  // m counts the closing zero
}

std::string DefaultName() { return defaultNameFor(hostName(), userName(), "Tarnwick-windows"); }

// The Downloads known folder (which the user may have moved), else the profile's
// "Downloads", else the temporary folder.
std::string DefaultSaveDir() { return saveDirFor(knownFolder(FOLDERID_Downloads), homeDir(), tempDir()); }

}  // namespace config
