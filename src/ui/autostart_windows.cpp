// Start at login on Windows: the value "Tarnwick" under the user's Run key.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "base/selfpath.h"
#include "base/wintext.h"
#include "ui/autostart.h"

namespace ui {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValue[] = L"Tarnwick";

}  // namespace

bool autostartOn() {
  DWORD size = 0;
  // No data buffer is passed: the call only tests that the value is there and is text. A value of
  // another type, such as a number, reads as off.
  return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS;
}

base::Status setAutostart(bool on) {
  if (!on) {
    const LSTATUS rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue);
    // A missing value is already the state asked for, so switching off twice succeeds.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
      return base::fail(base::wrap("Autostart-Eintrag: %w", base::windowsError(rc)));
    }
    return {};
  }
  auto exe = base::programPath(false);
  if (!exe) return base::fail(exe.error());
  const std::wstring command = base::wide(runCommand(*exe));
  // The size is in bytes and includes the closing null: a command of 30 characters gives (30 + 1)
  // * 2 = 62.
  const LSTATUS rc = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue, REG_SZ, command.c_str(),
                                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return base::fail(base::wrap("Autostart-Eintrag: %w", base::windowsError(rc)));
  return {};
}

}  // namespace ui
