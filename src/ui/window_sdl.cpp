// The one program window: SDL2 with an OpenGL 3.2 core context, Dear ImGui on top.
// The loop sleeps in SDL_WaitEventTimeout until an event, an invalidate from another
// task (a registered user event) or the next requested redraw time.

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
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
#include "ui/canvas.h"
#include "ui/damage.h"
#include "ui/dragover.h"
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
    if (!queued_.exchange(true)) push(kDraw);
  }
  void invalidateSoon() override {
    const auto now = Clock::now();
    std::optional<Clock::time_point> due;
    {
      std::lock_guard lk(mu_);
      due = pacer_.changed(now);
      if (!due) return;
      if (*due > now && (!next_ || *due < *next_)) next_ = *due;
    }
    if (*due <= now) {
      invalidate();
    } else {
      push(kReschedule);  // the loop may sleep without a time limit: it must see the new one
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

  // Loop side. A wake event's code: draw, or only look at the next redraw time again.
  static constexpr Sint32 kDraw = 0, kReschedule = 1;
  void woke() { queued_ = false; }
  // A frame was drawn at now: a redraw asked for by then and the planned frame for
  // background changes are done.
  void drawn(Clock::time_point now) {
    std::lock_guard lk(mu_);
    if (next_ && *next_ <= now) next_.reset();
    pacer_.drawn(now);
  }
  bool takeRaise() { return raise_.exchange(false); }
  std::optional<Clock::time_point> next() {
    std::lock_guard lk(mu_);
    return next_;
  }
  std::vector<NotifyText> takeNotices() {
    std::lock_guard lk(mu_);
    return std::exchange(notices_, {});
  }

 private:
  const Uint32 wakeType_;
  std::atomic<bool> queued_{false};
  std::atomic<bool> raise_{false};
  void push(Sint32 code) {
    SDL_Event e{};
    e.type = wakeType_;
    e.user.code = code;
    SDL_PushEvent(&e);
  }

  std::mutex mu_;  // guards next_, notices_, pacer_
  std::optional<Clock::time_point> next_;
  BackgroundPacer pacer_;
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

namespace {

const char* kNoWindow = "Das Fenster lässt sich nicht öffnen: ";

// SDL's video, refused where it would show nothing to a user.
base::Status openVideo() {
#ifdef __linux__
  // No display at all: say so before SDL's probes print their own complaints.
  auto unset = [](const char* name) {
    const char* v = SDL_getenv(name);
    return v == nullptr || *v == '\0';
  };
  if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("SDL_VIDEODRIVER"))
    return base::fail(std::string(kNoWindow) + "kein Bildschirm gefunden");
#endif
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return base::fail(kNoWindow + std::string(SDL_GetError()));
  // Without a display SDL may fall back to a driver that shows nothing; that is no
  // window for a user, unless someone asked for that driver by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && (wanted == nullptr || *wanted == '\0') &&
      (std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy" ||
       std::string_view(driver) == "evdev")) {
    SDL_Quit();
    return base::fail(std::string(kNoWindow) + "kein Bildschirm gefunden");
  }
  return {};
}

void clearTo(const brand::Palette& pal) {
  glClearColor(pal.Bg.R / 255.0f, pal.Bg.G / 255.0f, pal.Bg.B / 255.0f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

// The window with its OpenGL context; both go, and SDL with them, in reverse order.
struct GlWindow {
  SDL_Window* sw = nullptr;
  SDL_GLContext gl = nullptr;
  GlWindow() = default;
  GlWindow(const GlWindow&) = delete;
  GlWindow& operator=(const GlWindow&) = delete;
  ~GlWindow() {
    if (gl != nullptr) SDL_GL_DeleteContext(gl);
    if (sw != nullptr) SDL_DestroyWindow(sw);
    SDL_Quit();
  }
};

// Opens the window at the size the density gives, fitted to the screen, and
// shows it in its background colour at once.
base::Status openWindow(GlWindow& w, const std::string& title, float density, const brand::Palette& pal,
                        bool minimized) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const Size min = scaled(kMinimumDp.w, kMinimumDp.h, density);
  const Size size = fitWindow(scaled(kWindowDp.w, kWindowDp.h, density), min, usableArea(0));
  w.sw = SDL_CreateWindow(
      title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w, size.h,
      SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (minimized ? SDL_WINDOW_MINIMIZED : 0));
  if (w.sw == nullptr) return base::fail(kNoWindow + std::string(SDL_GetError()));
  SDL_SetWindowMinimumSize(w.sw, min.w, min.h);
  w.gl = SDL_GL_CreateContext(w.sw);
  if (w.gl == nullptr) return base::fail(kNoWindow + std::string(SDL_GetError()));
  SDL_GL_MakeCurrent(w.sw, w.gl);
  SDL_GL_SetSwapInterval(1);
  clearTo(pal);
  SDL_GL_SwapWindow(w.sw);
  return {};
}

// The frame loop: sleeps in SDL_WaitEventTimeout until there is something to
// draw, feeds SDL's events to the toolkit, and draws.
class FrameLoop {
 public:
  FrameLoop(App& app, SDL_Window* sw, SdlWindow& window, Uint32 wakeType, float density)
      : app_(app), sw_(sw), window_(window), wakeType_(wakeType), density_(density) {
    // Frames come no faster than the display refreshes (also when vsync is not honoured).
    SDL_DisplayMode mode{};
    const int hz = SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
    minFrame_ = std::chrono::microseconds(1000000 / hz);
    invisible_ = unseen();
    // The window system's own messages, for a drag entering and leaving the window.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    guardDragSources();
  }

  void run(Notifier& notifier) {
    while (running_) {
      bool more = true;
      draw_ = extraFrames_ > 0 || !heldBack_.empty();
      if (!draw_ || invisible_) more = waitForEvent();
      SDL_Event e;
      while (more && nextEvent(e)) more = process(e);
      if (!heldBack_.empty()) extraFrames_ = std::max(extraFrames_, 1);
      if (!running_) break;
      // Before the visibility check: a minimised window is the one that most needs it.
      if (window_.takeRaise()) {
        if ((SDL_GetWindowFlags(sw_) & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(sw_);
        SDL_RaiseWindow(sw_);
      }
      if (invisible_ || !timeToDraw()) continue;
      askAttention(sw_, notifier, window_.takeNotices());
      drawFrame();
    }
  }

 private:
  // Nothing is drawn while the window cannot be seen (minimised or hidden): its
  // frames would cost a core for nothing. Showing it again draws at once.
  bool unseen() const { return (SDL_GetWindowFlags(sw_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0; }

  // Sleeps until an event or the next requested redraw; gives what process gave.
  bool waitForEvent() {
    int timeout = -1;
    if (auto next = window_.next(); next && !invisible_) {
      const auto due = std::max(*next, lastFrame_ + minFrame_);
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<int64_t>(wait, 0, 24 * 3600 * 1000));
    }
    SDL_Event e;
    const int got = timeout < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout);
    return got == 0 || process(e);
  }

  // Whether a frame is due now; one that comes too soon after the last waits.
  bool timeToDraw() {
    const auto now = Clock::now();
    if (auto next = window_.next(); next && *next <= now && now >= lastFrame_ + minFrame_) draw_ = true;
    if (!draw_) return false;
    if (now < lastFrame_ + minFrame_) {
      window_.redrawAt(lastFrame_ + minFrame_);
      if (extraFrames_ == 0) return false;
      SDL_Delay(static_cast<Uint32>(
          std::chrono::duration_cast<std::chrono::milliseconds>(lastFrame_ + minFrame_ - now).count()));
    }
    return true;
  }

  // The toolkit reads pointer and key states once per frame: a press and release
  // between two frames, or a move and a press together, would go unnoticed. So a
  // frame is drawn after each button or key change, and a change that follows a
  // move waits for the frame that shows the pointer in its new place.
  // Gives false when the event must wait for the next frame.
  bool process(SDL_Event& e) {
    if (e.type == SDL_SYSWMEVENT) {
      // Every message of the window system comes here; only a drag's changes draw.
      const auto over = e.syswm.msg != nullptr ? dragOver(*e.syswm.msg) : std::nullopt;
      if (over && app_.dragHover(*over)) draw_ = true;
      return true;
    }
    if (e.type == wakeType_) {
      if (e.user.code == SdlWindow::kReschedule) return true;
      window_.woke();
      draw_ = true;
      return true;
    }
    const bool button = e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
    const bool keyUpOfNew =
        e.type == SDL_KEYUP && std::find(downNow_.begin(), downNow_.end(), e.key.keysym.scancode) != downNow_.end();
    if ((button && (moved_ || changed_)) || (e.type == SDL_KEYDOWN && changed_) || keyUpOfNew) {
      heldBack_.push_front(e);
      draw_ = true;
      return false;
    }
    ImGui_ImplSDL2_ProcessEvent(&e);
    handleDrop(app_, e);
    if (e.type == SDL_KEYDOWN) {
      downNow_.push_back(e.key.keysym.scancode);
      changed_ = true;
    }
    if (button) {
      changed_ = true;
      pointer_ = ImVec2(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
    }
    if (e.type == SDL_MOUSEMOTION) {
      moved_ = true;
      pointer_ = ImVec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
    }
    if (e.type == SDL_WINDOWEVENT) windowEvent(e.window.event);
    if (e.type == SDL_QUIT) running_ = false;
    // Input settles over two frames in the toolkit (hover, then click).
    extraFrames_ = std::max(extraFrames_, 2);
    draw_ = true;
    return true;
  }

  void windowEvent(Uint8 event) {
    // The window's picture is shown again where the system lost it (uncovered,
    // restored, resized); the canvas still holds it.
    if (event == SDL_WINDOWEVENT_EXPOSED || event == SDL_WINDOWEVENT_SHOWN || event == SDL_WINDOWEVENT_RESTORED ||
        event == SDL_WINDOWEVENT_SIZE_CHANGED)
      exposed_ = true;
    if (event == SDL_WINDOWEVENT_LEAVE && !(SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK))
      pointer_ = ImVec2(-FLT_MAX, -FLT_MAX);
    if (event == SDL_WINDOWEVENT_DISPLAY_CHANGED) displayChanged_ = true;
    if (event == SDL_WINDOWEVENT_CLOSE) running_ = false;
    invisible_ = unseen();
  }

  bool nextEvent(SDL_Event& e) {
    if (heldBack_.empty()) return SDL_PollEvent(&e) == 1;
    e = heldBack_.front();
    heldBack_.pop_front();
    return true;
  }

  void drawFrame() {
    lastFrame_ = Clock::now();
    window_.drawn(lastFrame_);
    if (extraFrames_ > 0) --extraFrames_;
    if (std::exchange(displayChanged_, false)) {
      rescale(app_, sw_, density_);
      diff_.forget();
    }
    moved_ = false;
    changed_ = false;
    downNow_.clear();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::GetIO().MousePos = pointer_;
    ImGui::NewFrame();
    Ctx c;
    c.density = density_;
    c.nowMs = nowMs();
    c.win = &window_;
    app_.frame(c);
    if (takeClicked()) extraFrames_ = std::max(extraFrames_, 1);  // the click is handled in the next frame
    ImGui::Render();
    render(*ImGui::GetDrawData());
    // The atlas's pixels live on in the GL texture; the toolkit's copies (one byte
    // and four bytes a pixel) are not needed after the upload.
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    if (atlas.TexID != ImTextureID{} && (atlas.TexPixelsAlpha8 != nullptr || atlas.TexPixelsRGBA32 != nullptr)) {
      atlas.ClearTexData();
#ifdef __GLIBC__
      // A build frees megabytes at once (pixels, the packer's and rasteriser's
      // buffers); malloc keeps them unless asked to give them back.
      malloc_trim(0);
#endif
    }
    if (addMissingGlyphs(app_, density_)) {
      extraFrames_ = std::max(extraFrames_, 1);
      diff_.forget();  // the atlas changed under the same texture
    }
  }

  // Draws what changed since the last frame into the canvas and shows it; a frame
  // like the last is not drawn at all, unless the window needs its picture again.
  void render(ImDrawData& frame) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(sw_, &w, &h);
    glViewport(0, 0, w, h);
    const brand::Palette& pal = app_.kit.pal;
    Damage d = diff_.next(frame);
    const bool expose = std::exchange(exposed_, false);
    if (!canvas_.usable()) {
      clearTo(pal);
      ImGui_ImplOpenGL3_RenderDrawData(&frame);
      SDL_GL_SwapWindow(sw_);
      return;
    }
    if (canvas_.bind(w, h)) d.kind = Damage::All;
    if (d.kind == Damage::None && !expose) return;
    if (d.kind == Damage::All) {
      clearTo(pal);
    } else if (d.kind == Damage::Part) {
      clipTo(frame, d.rect);
      const ImVec2 s = frame.FramebufferScale;
      const int x = static_cast<int>(std::floor(d.rect.x * s.x)), y = static_cast<int>(std::floor(d.rect.y * s.y));
      canvas_.clearPart(x, y, static_cast<int>(std::ceil(d.rect.z * s.x)) - x,
                        static_cast<int>(std::ceil(d.rect.w * s.y)) - y, pal.Bg.R / 255.0f, pal.Bg.G / 255.0f,
                        pal.Bg.B / 255.0f);
    }
    if (d.kind != Damage::None) ImGui_ImplOpenGL3_RenderDrawData(&frame);
    canvas_.show();
    SDL_GL_SwapWindow(sw_);
  }

  App& app_;
  SDL_Window* const sw_;
  SdlWindow& window_;
  const Uint32 wakeType_;
  float density_;
  std::chrono::microseconds minFrame_{};
  bool running_ = true;
  bool displayChanged_ = false;
  bool invisible_ = false;
  bool draw_ = false;
  int extraFrames_ = 1;  // the first frame
  Clock::time_point lastFrame_{};
  std::deque<SDL_Event> heldBack_;
  bool moved_ = false;                 // the pointer moved since the last frame
  bool changed_ = false;               // a button or key went down or a button up since the last frame
  std::vector<SDL_Scancode> downNow_;  // keys that went down since the last frame
  // Where the pointer is, from the events' window coordinates: the toolkit's own
  // reading subtracts a window position that is stale when the window was moved
  // without a window manager.
  ImVec2 pointer_{-FLT_MAX, -FLT_MAX};
  Canvas canvas_;
  FrameDiff diff_;
  bool exposed_ = true;  // the first frame is shown whatever it holds
};

}  // namespace

base::Status App::Run() {
  if (auto st = openVideo(); !st) return st;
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
  const std::string title = theme.CompanyName.empty() ? std::string("Tarnwick") : "Tarnwick · " + theme.CompanyName;
  GlWindow w;
  if (auto st = openWindow(w, title, density, kit.pal, startMinimized); !st) return st;

  fontBuilder.join();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext(atlas.get());
  configureToolkit();
  // Where the compositor scales the window itself, window units are logical: the
  // fonts built beside the window's creation are then built again at that density.
  if (const float logical = windowDensity(w.sw); logical != density) {
    density = logical;
    kit.fonts.build(*ImGui::GetIO().Fonts, density);
  }
  kit.applyStyle(density);
  ImGui_ImplSDL2_InitForOpenGL(w.sw, w.gl);
  ImGui_ImplOpenGL3_Init("#version 150");

  const Uint32 wakeType = SDL_RegisterEvents(1);
  SdlWindow window(wakeType);
  setWindow(&window);
  const auto notifier = makeNotifier([&window] { window.raise(); });
  if (auto st = node->Start(); !st) setStatus(st.error().text());
  background_ = std::thread([this, life = life_] { background(life); });

  FrameLoop(*this, w.sw, window, wakeType, density).run(*notifier);

  // Closing: the node says farewell and stops its server; every task ends.
  setWindow(nullptr);
  node->Stop();
  stopTasks();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  atlas.reset();  // shared with the context, so not its to free
  return {};
}

}  // namespace ui
