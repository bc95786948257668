// Windows' notifications under Wine: the icon appears in the notification area with the
// first notification and goes with the notifier; the shell's messages for a click on
// the balloon or on the icon reach the activation with the balloon's target. (Whether
// Windows 10 and 11 show the balloon as a toast only real Windows shows.)

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/notify.h"

namespace {

using namespace std::chrono_literals;

// What the notifier gives the shell for its icon: its hidden window's class, the
// icon's number and the message the shell sends it.
const wchar_t kClass[] = L"TarnwickNotify";
constexpr UINT kIconId = 1;
constexpr UINT kCallback = WM_APP + 1;

HWND notifierWindow() {
  for (int i = 0; i < 200; ++i) {
    if (HWND w = FindWindowW(kClass, nullptr)) return w;
    std::this_thread::sleep_for(10ms);
  }
  return nullptr;
}

// Whether the shell knows an icon of that window: only then can it be changed.
bool iconThere(HWND w) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = w;
  nid.uID = kIconId;
  nid.uFlags = NIF_TIP;
  wcscpy(nid.szTip, L"Tarnwick");
  return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

template <class F>
bool eventually(F cond) {
  for (int i = 0; i < 300; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

TEST(TrayNotifier, IconComesWithTheFirstNoticeAndClicksReachTheTarget) {
  std::mutex mu;  // guards activated
  std::vector<std::string> activated;
  auto n = ui::makeNotifier([&](const std::string& target) {
    std::lock_guard lk(mu);
    activated.push_back(target);
  });
  HWND w = notifierWindow();
  ASSERT_NE(w, nullptr) << "no notifier window";
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_FALSE(iconThere(w)) << "the icon is there before anything was notified";

  core::Offer o;
  o.From = {"Frieda", "windows", "desktop", ""};
  o.Files = {{"1", "bild.jpg", 1}};
  n->show(ui::arrivalNotice(o, "row-7"));
  ASSERT_TRUE(eventually([&] { return iconThere(w); })) << "the shell has no icon after a notification";

  // The shell's messages, as it sends them for NOTIFYICON_VERSION_4.
  SendMessageW(w, kCallback, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, kIconId));
  SendMessageW(w, kCallback, 0, MAKELPARAM(NIN_BALLOONTIMEOUT, kIconId));
  SendMessageW(w, kCallback, 0, MAKELPARAM(NIN_SELECT, kIconId));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(activated, (std::vector<std::string>{"row-7", ""}));
  }
  n.reset();
  EXPECT_FALSE(iconThere(w)) << "the icon stays after the program";
  EXPECT_EQ(FindWindowW(kClass, nullptr), nullptr);
}

}  // namespace
