// Notifications on Windows: a balloon of the program's icon in the notification area
// (Shell_NotifyIcon), which Windows 10 and 11 show as a toast and keep in the action
// centre. A real toast would need a start-menu shortcut with an application identifier,
// which the portable program does not have. The notifier owns a hidden window on a
// thread of its own: it adds the icon at the first notification, shows the balloons
// and hears their clicks; a click on the balloon or on the icon brings the window
// forward.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ui/notify.h"

namespace ui {

namespace {

constexpr UINT kCallback = WM_APP + 1;  // the icon's messages
constexpr UINT kQueued = WM_APP + 2;    // show() queued a notification
constexpr UINT kIconId = 1;
const wchar_t kClass[] = L"TarnwickNotify";

class TrayNotifier final : public Notifier {
 public:
  explicit TrayNotifier(std::function<void(const std::string&)> onActivate) : onActivate_(std::move(onActivate)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lk(mu_);
    ready_.wait(lk, [&] { return started_; });
  }
  ~TrayNotifier() override {
    HWND w = nullptr;
    {
      std::lock_guard lk(mu_);
      w = window_;
    }
    if (w != nullptr) PostMessageW(w, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  void show(const NotifyText& text) override {
    HWND w = nullptr;
    {
      std::lock_guard lk(mu_);
      if (window_ == nullptr) return;  // no window: notifications are left out
      queued_.push_back(text);
      w = window_;
    }
    PostMessageW(w, kQueued, 0, 0);
  }

 private:
  void run() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = inst;
    wc.lpszClassName = kClass;
    RegisterClassExW(&wc);  // fails harmlessly when a second notifier registered it
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A top-level window that is never shown: the shell sends the icon's messages to
    // it, and to a message-only window it would not send TaskbarCreated.
    // Its title is not the program's: whoever looks for the window titled "Tarnwick" finds
    // the one the user sees.
    HWND w = CreateWindowExW(0, kClass, kClass, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, inst, this);
    {
      std::lock_guard lk(mu_);
      window_ = w;
      started_ = true;
    }
    ready_.notify_all();
    if (w == nullptr) return;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<TrayNotifier*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (self != nullptr) {
      if (auto r = self->handle(w, msg, wp, lp)) return *r;
    }
    return DefWindowProcW(w, msg, wp, lp);
  }

  std::optional<LRESULT> handle(HWND w, UINT msg, WPARAM, LPARAM lp) {
    if (msg == kQueued) {
      std::deque<NotifyText> texts;
      {
        std::lock_guard lk(mu_);
        texts.swap(queued_);
      }
      for (const NotifyText& t : texts) balloon(w, t);
      return 0;
    }
    if (msg == kCallback) {
      // NOTIFYICON_VERSION_4: the event is in the low word.
      const UINT event = LOWORD(lp);
      if (event == NIN_BALLOONUSERCLICK) {
        onActivate_(shownTarget_);
      } else if (event == NIN_SELECT || event == NIN_KEYSELECT || event == WM_LBUTTONUP) {
        onActivate_("");  // the icon itself: the window alone
      }
      return 0;
    }
    if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
      // Explorer started again: the icon was lost with it.
      if (added_) {
        added_ = false;
        addIcon(w);
      }
      return 0;
    }
    if (msg == WM_CLOSE) {
      if (added_) {
        NOTIFYICONDATAW nid = base(w);
        Shell_NotifyIconW(NIM_DELETE, &nid);
        added_ = false;
      }
      {
        std::lock_guard lk(mu_);
        window_ = nullptr;  // show() queues nothing more
      }
      DestroyWindow(w);
      return 0;
    }
    if (msg == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return std::nullopt;
  }

  static NOTIFYICONDATAW base(HWND w) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = w;
    nid.uID = kIconId;
    return nid;
  }

  bool addIcon(HWND w) {
    NOTIFYICONDATAW nid = base(w);
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    nid.uCallbackMessage = kCallback;
    // The program file's icon (resource 1); the system's where it has none.
    nid.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    if (nid.hIcon == nullptr) nid.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    copyInto(nid.szTip, balloonText("Tarnwick", std::size(nid.szTip) - 1));
    if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
    nid.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &nid);
    added_ = true;
    return true;
  }

  void balloon(HWND w, const NotifyText& t) {
    // A new balloon takes the place of the one before: a click reaches the newest.
    shownTarget_ = t.target;
    if (!added_ && !addIcon(w)) return;
    NOTIFYICONDATAW nid = base(w);
    nid.uFlags = NIF_INFO;
    copyInto(nid.szInfoTitle, balloonText(t.summary, std::size(nid.szInfoTitle) - 1));
    copyInto(nid.szInfo, balloonText(t.body.empty() ? t.summary : t.body, std::size(nid.szInfo) - 1));
    nid.dwInfoFlags = NIIF_INFO | NIIF_RESPECT_QUIET_TIME;
    Shell_NotifyIconW(NIM_MODIFY, &nid);
  }

  template <size_t N>
  static void copyInto(wchar_t (&dst)[N], const std::u16string& src) {
    const size_t n = std::min(src.size(), N - 1);
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<wchar_t>(src[i]);
    dst[n] = 0;
  }

  std::function<void(const std::string&)> onActivate_;
  UINT taskbarCreated_ = 0;
  // Only the notifier's thread touches these.
  bool added_ = false;
  std::string shownTarget_;

  std::mutex mu_;  // guards window_, started_, queued_
  std::condition_variable ready_;
  HWND window_ = nullptr;
  bool started_ = false;
  std::deque<NotifyText> queued_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Notifier> makeNotifier(std::function<void(const std::string&)> onActivate) {
  return std::make_unique<TrayNotifier>(std::move(onActivate));
}

}  // namespace ui
