// The one program window: SDL2 with an OpenGL 3.2 core context, Dear ImGui on top.
// The loop sleeps in SDL_WaitEventTimeout until an event, an invalidate from another
// task (a registered user event) or the next requested redraw time.

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "ui/app.h"
#include "ui/layout.h"
#include "ui/notify.h"
#include "ui/scale.h"

namespace ui {

namespace {

using Clock = std::chrono::steady_clock;

class SdlWindow final : public Window {
 public:
  explicit SdlWindow(Uint32 wakeType) : wakeType_(wakeType) {}

  void invalidate() override {
    // One wake event in the queue is enough.
    if (!queued_.exchange(true)) {
      SDL_Event e{};
      e.type = wakeType_;
      SDL_PushEvent(&e);
    }
  }
  void redrawAt(Clock::time_point t) override {
    std::lock_guard lk(mu_);
    if (!next_ || t < *next_) next_ = t;
  }
  void raise() override {
    raise_ = true;
    invalidate();
  }
  void setClipboard(const std::string& text) override { SDL_SetClipboardText(text.c_str()); }
  void attention(const std::string& summary, const std::string& body) override {
    {
      std::lock_guard lk(mu_);
      notices_.push_back({summary, body});
    }
    invalidate();
  }

  // Loop side.
  void woke() { queued_ = false; }
  bool takeRaise() { return raise_.exchange(false); }
  std::optional<Clock::time_point> next() {
    std::lock_guard lk(mu_);
    return next_;
  }
  std::vector<NotifyText> takeNotices() {
    std::lock_guard lk(mu_);
    return std::exchange(notices_, {});
  }
  void clearNextIfDue(Clock::time_point now) {
    std::lock_guard lk(mu_);
    if (next_ && *next_ <= now) next_.reset();
  }

 private:
  const Uint32 wakeType_;
  std::atomic<bool> queued_{false};
  std::atomic<bool> raise_{false};
  std::mutex mu_;  // guards next_, notices_
  std::optional<Clock::time_point> next_;
  std::vector<NotifyText> notices_;
};

// The scale the desktop asks for this window (SDL's high-DPI drawable ratio included).
float windowDensity(SDL_Window* sw) {
  float ratio = 1;
  if (sw != nullptr) {
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(sw, &ww, &wh);
    SDL_GL_GetDrawableSize(sw, &dw, &dh);
    if (ww > 0 && dw > ww) ratio = static_cast<float>(dw) / static_cast<float>(ww);
  }
  return chooseScale(desktopHints(ratio));
}

Size usableArea(int display) {
  SDL_Rect r{};
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0) return {};
  return {r.w, r.h};
}

Size scaled(int w, int h, float density) {
  return {static_cast<int>(std::round(w * density)), static_cast<int>(std::round(h * density))};
}

const Size kWindowDp{1040, 700};
const Size kMinimumDp{420, 520};

// Moved to a monitor with another scale: fonts, style and sizes follow it.
void rescale(App& app, SDL_Window* sw, float& density) {
  const float d = windowDensity(sw);
  if (d == density) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(sw, &w, &h);
  const Size min = scaled(kMinimumDp.w, kMinimumDp.h, d);
  const Size size = fitWindow(scaled(w, h, d / density), min, usableArea(SDL_GetWindowDisplayIndex(sw)));
  density = d;
  SDL_SetWindowMinimumSize(sw, min.w, min.h);
  SDL_SetWindowSize(sw, size.w, size.h);
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  app.prepareToolkit(density);
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

// Offers that arrived while the window is not focused: the taskbar entry blinks
// and the desktop shows a notification.
void askAttention(SDL_Window* sw, Notifier& notifier, const std::vector<NotifyText>& notices) {
  if (notices.empty() || (SDL_GetWindowFlags(sw) & SDL_WINDOW_INPUT_FOCUS) != 0) return;
  SDL_FlashWindow(sw, SDL_FLASH_UNTIL_FOCUSED);
  for (const NotifyText& n : notices) notifier.show(n);
}

// Drops go to the send list; SDL hands over the dropped path's memory.
void handleDrop(App& app, const SDL_Event& e) {
  if (e.type == SDL_DROPBEGIN) app.dropBegin();
  if (e.type == SDL_DROPFILE && e.drop.file != nullptr) {
    app.dropFile(e.drop.file);
    SDL_free(e.drop.file);
  }
  if (e.type == SDL_DROPTEXT && e.drop.file != nullptr) SDL_free(e.drop.file);  // only files are taken
  if (e.type == SDL_DROPCOMPLETE) app.dropComplete();
}

// Texts of the last frame needed glyphs from the system's fonts: the atlas grew.
bool addMissingGlyphs(App& app, float density) {
  if (!app.kit.fonts.addMissing(density)) return false;
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  return true;
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace {

void configureToolkit() {
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;  // a blinking caret would keep the idle window busy
}

}  // namespace

void App::prepareToolkit(float density) {
  configureToolkit();
  kit.fonts.build(*ImGui::GetIO().Fonts, density);
  kit.applyStyle(density);
}

base::Status App::Run() {
#ifdef __linux__
  // No display at all: say so before SDL's probes print their own complaints.
  auto unset = [](const char* name) {
    const char* v = SDL_getenv(name);
    return v == nullptr || *v == '\0';
  };
  if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("SDL_VIDEODRIVER"))
    return base::fail("Das Fenster lässt sich nicht öffnen: kein Bildschirm gefunden");
#endif
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    return base::fail(std::string("Das Fenster lässt sich nicht öffnen: ") + SDL_GetError());
  struct SdlQuit {
    ~SdlQuit() { SDL_Quit(); }
  } sdlQuit;
  // Without a display SDL may fall back to a driver that shows nothing; that is no
  // window for a user, unless someone asked for that driver by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && (wanted == nullptr || *wanted == '\0') &&
      (std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy" ||
       std::string_view(driver) == "evdev"))
    return base::fail("Das Fenster lässt sich nicht öffnen: kein Bildschirm gefunden");
  const Uint32 wakeType = SDL_RegisterEvents(1);

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

  float density = windowDensity(nullptr);
  // The font atlas is built beside the window's creation (loading the GL driver):
  // each takes tens of milliseconds of a start.
  auto atlas = std::make_unique<ImFontAtlas>();
  std::thread fontBuilder([this, a = atlas.get(), density] { kit.fonts.build(*a, density); });
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } joinFonts{fontBuilder};
  const std::string title =
      theme.CompanyName.empty() ? std::string("Tarnwick") : "Tarnwick · " + theme.CompanyName;
  const Size min = scaled(kMinimumDp.w, kMinimumDp.h, density);
  const Size size = fitWindow(scaled(kWindowDp.w, kWindowDp.h, density), min, usableArea(0));
  SDL_Window* sw = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w, size.h,
                                    SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (sw == nullptr) return base::fail(std::string("Das Fenster lässt sich nicht öffnen: ") + SDL_GetError());
  SDL_SetWindowMinimumSize(sw, min.w, min.h);
  SDL_GLContext gl = SDL_GL_CreateContext(sw);
  if (gl == nullptr) {
    std::string err = SDL_GetError();
    SDL_DestroyWindow(sw);
    return base::fail("Das Fenster lässt sich nicht öffnen: " + err);
  }
  SDL_GL_MakeCurrent(sw, gl);
  SDL_GL_SetSwapInterval(1);
  // The window shows in its background colour at once; the first frame follows
  // when the fonts are ready.
  glClearColor(pal.Bg.R / 255.0f, pal.Bg.G / 255.0f, pal.Bg.B / 255.0f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  SDL_GL_SwapWindow(sw);

  fontBuilder.join();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext(atlas.get());
  configureToolkit();
  // Where the compositor scales the window itself, window units are logical: the
  // fonts built beside the window's creation are then built again at that density.
  if (const float logical = windowDensity(sw); logical != density) {
    density = logical;
    kit.fonts.build(*ImGui::GetIO().Fonts, density);
  }
  kit.applyStyle(density);
  ImGui_ImplSDL2_InitForOpenGL(sw, gl);
  ImGui_ImplOpenGL3_Init("#version 150");

  SdlWindow window(wakeType);
  setWindow(&window);
  const auto notifier = makeNotifier([&window] { window.raise(); });

  if (auto st = node->Start(); !st) setStatus(st.error().text());
  background_ = std::thread([this, life = life_] { background(life); });

  // Frames come no faster than the display refreshes (also when vsync is not honoured).
  SDL_DisplayMode mode{};
  const int hz = SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
  const auto minFrame = std::chrono::microseconds(1000000 / hz);

  bool running = true;
  bool displayChanged = false;
  int extraFrames = 1;  // the first frame
  // Nothing is drawn while the window cannot be seen (minimised or hidden): its
  // frames would cost a core for nothing. Showing it again draws at once.
  auto unseen = [sw] { return (SDL_GetWindowFlags(sw) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0; };
  bool invisible = unseen();
  Clock::time_point lastFrame{};
  bool draw = false;
  // The toolkit reads pointer and key states once per frame: a press and release
  // between two frames, or a move and a press together, would go unnoticed. So a
  // frame is drawn after each button or key change, and a change that follows a
  // move waits for the frame that shows the pointer in its new place.
  std::deque<SDL_Event> heldBack;
  bool moved = false;    // the pointer moved since the last frame
  bool changed = false;  // a button or key went down or a button up since the last frame
  std::vector<SDL_Scancode> downNow;  // keys that went down since the last frame
  // Where the pointer is, from the events' window coordinates: the toolkit's own
  // reading subtracts a window position that is stale when the window was moved
  // without a window manager.
  ImVec2 pointer(-FLT_MAX, -FLT_MAX);
  // Gives false when the event must wait for the next frame.
  auto process = [&](SDL_Event& e) {
    if (e.type == wakeType) {
      window.woke();
      draw = true;
      return true;
    }
    const bool button = e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
    const bool keyUpOfNew = e.type == SDL_KEYUP && std::find(downNow.begin(), downNow.end(),
                                                             e.key.keysym.scancode) != downNow.end();
    if ((button && (moved || changed)) || (e.type == SDL_KEYDOWN && changed) || keyUpOfNew) {
      heldBack.push_front(e);
      draw = true;
      return false;
    }
    ImGui_ImplSDL2_ProcessEvent(&e);
    handleDrop(*this, e);
    if (e.type == SDL_KEYDOWN) {
      downNow.push_back(e.key.keysym.scancode);
      changed = true;
    }
    if (button) {
      changed = true;
      pointer = ImVec2(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
    }
    if (e.type == SDL_MOUSEMOTION) {
      moved = true;
      pointer = ImVec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
    }
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_LEAVE &&
        !(SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK))
      pointer = ImVec2(-FLT_MAX, -FLT_MAX);
    if (e.type == SDL_WINDOWEVENT) invisible = unseen();
    if (e.type == SDL_QUIT) running = false;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) displayChanged = true;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) running = false;
    // Input settles over two frames in the toolkit (hover, then click).
    extraFrames = std::max(extraFrames, 2);
    draw = true;
    return true;
  };
  auto nextEvent = [&](SDL_Event& e) {
    if (heldBack.empty()) return SDL_PollEvent(&e) == 1;
    e = heldBack.front();
    heldBack.pop_front();
    return true;
  };
  while (running) {
    // Sleep until something happens.
    draw = extraFrames > 0 || !heldBack.empty();
    bool more = true;
    if (!draw || invisible) {
      int timeout = -1;
      if (auto next = window.next(); next && !invisible) {
        const auto due = std::max(*next, lastFrame + minFrame);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<int64_t>(wait, 0, 24 * 3600 * 1000));
      }
      SDL_Event e;
      const int got = timeout < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout);
      if (got) more = process(e);
    }
    SDL_Event e;
    while (more && nextEvent(e)) more = process(e);
    if (!heldBack.empty()) extraFrames = std::max(extraFrames, 1);
    if (!running) break;
    if (invisible) continue;
    const auto now = Clock::now();
    if (auto next = window.next(); next && *next <= now && now >= lastFrame + minFrame) draw = true;
    if (!draw) continue;
    if (now < lastFrame + minFrame) {
      // Too soon after the last frame: come back when it is time.
      window.redrawAt(lastFrame + minFrame);
      if (extraFrames == 0) continue;
      SDL_Delay(static_cast<Uint32>(
          std::chrono::duration_cast<std::chrono::milliseconds>(lastFrame + minFrame - now).count()));
    }
    if (window.takeRaise()) SDL_RaiseWindow(sw);
    askAttention(sw, *notifier, window.takeNotices());
    window.clearNextIfDue(Clock::now());
    lastFrame = Clock::now();
    if (extraFrames > 0) --extraFrames;

    if (std::exchange(displayChanged, false)) rescale(*this, sw, density);
    moved = false;
    changed = false;
    downNow.clear();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pointer;
    ImGui::NewFrame();
    Ctx c;
    c.density = density;
    c.nowMs = nowMs();
    c.win = &window;
    frame(c);
    if (takeClicked()) extraFrames = std::max(extraFrames, 1);  // the click is handled in the next frame
    ImGui::Render();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(sw, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(pal.Bg.R / 255.0f, pal.Bg.G / 255.0f, pal.Bg.B / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(sw);
    if (addMissingGlyphs(*this, density)) extraFrames = std::max(extraFrames, 1);
  }

  // Closing: the node says farewell and stops its server; every task ends.
  setWindow(nullptr);
  node->Stop();
  stopTasks();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  atlas.reset();  // shared with the context, so not its to free
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(sw);
  return {};
}

}  // namespace ui
