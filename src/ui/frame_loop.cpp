#include "ui/frame_loop.h"

#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "ui/canvas.h"
#include "ui/damage.h"
#include "ui/dragover.h"
#include "ui/layout.h"
#include "ui/system.h"

namespace ui {

namespace {

using Clock = std::chrono::steady_clock;

// Moved to a monitor with another scale, or the scale of its monitor changed: fonts,
// style and sizes follow it, and the window with its frame still fits the screen.
void rescale(App& app, SDL_Window* sw, float& density) {
  const float d = windowDensity(sw);
  if (d == density) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(sw, &w, &h);
  const Rect usable = usableRect(SDL_GetWindowDisplayIndex(sw));
  const Frame frame = windowFrame(sw);
  const Placement p = placeWindow(scaled(w, h, d / density), scaled(kMinimumDp.w, kMinimumDp.h, d), usable, frame);
  density = d;
  SDL_SetWindowMinimumSize(sw, p.min.w, p.min.h);
  SDL_SetWindowSize(sw, p.size.w, p.size.h);
  // Grown past the screen's edge where it was: back into the usable area, centred.
  int x = 0, y = 0;
  SDL_GetWindowPosition(sw, &x, &y);
  if (usable.w > 0 &&
      (x - frame.left < usable.x || y - frame.top < usable.y || x + p.size.w + frame.right > usable.x + usable.w ||
       y + p.size.h + frame.bottom > usable.y + usable.h))
    SDL_SetWindowPosition(sw, p.x, p.y);
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  app.prepareToolkit(density);
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

// Offers and arrivals while the window is not focused: the taskbar entry blinks and
// the desktop shows a notification, each once, as they come, whether the window is
// drawn or not (minimised, it is the one that most needs them).
void askAttention(SDL_Window* sw, Notifier& notifier, const std::vector<NotifyText>& notices) {
  if (notices.empty()) return;
  // A minimised window can keep the keyboard's focus (Windows, when another program
  // minimised it): it is not in front all the same.
  const Uint32 flags = SDL_GetWindowFlags(sw);
  if ((flags & SDL_WINDOW_INPUT_FOCUS) != 0 && (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) == 0) return;
  SDL_FlashWindow(sw, SDL_FLASH_UNTIL_FOCUSED);
  for (const NotifyText& n : notices) notifier.show(n);
}

// A hand-over or an activated notification: the window comes back from the taskbar
// (minimised) or from being unmapped (hidden), and to the front.
void bringForward(SDL_Window* sw) {
  const Uint32 flags = SDL_GetWindowFlags(sw);
  if ((flags & SDL_WINDOW_HIDDEN) != 0) SDL_ShowWindow(sw);
  if ((flags & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(sw);
  SDL_RaiseWindow(sw);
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
  if (!app.growFonts(density)) return false;
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  return true;
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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
    watchScaleChanges(sw_);
    // The glyph texture's name is known before the first frame draws with it.
    uploadGlyphs();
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
      // Before the visibility check: a minimised window is the one that most needs them.
      if (window_.takeRaise()) {
        bringForward(sw_);
        invisible_ = unseen();
      }
      askAttention(sw_, notifier, window_.takeNotices());
      if (invisible_ || !timeToDraw()) continue;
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
      if (e.syswm.msg != nullptr && scaleChanged(*e.syswm.msg)) {
        displayChanged_ = true;  // the same work as a move to another monitor
        draw_ = true;
      }
      return true;
    }
    if (e.type == wakeType_) {
      if (e.user.code == SdlWindow::kReschedule || e.user.code == SdlWindow::kNotice) return true;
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
    uploadGlyphs();
    ImGui::Render();
    render(*ImGui::GetDrawData());
    // The atlas's pixels live on in the GL texture; the toolkit's copies (one byte
    // and four bytes a pixel) are not needed after the upload.
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    if (atlas.TexID != ImTextureID{} && (atlas.TexPixelsAlpha8 != nullptr || atlas.TexPixelsRGBA32 != nullptr)) {
      atlas.ClearTexData();
      // A build frees megabytes at once.
      returnFreedMemory();
    }
    if (addMissingGlyphs(app_, density_)) {
      extraFrames_ = std::max(extraFrames_, 1);
      diff_.forget();  // the atlas changed under the same texture
    }
  }

  // Glyphs of shaped text rasterised in this frame go to their texture before it is
  // drawn; a page that started over voids what the frame drew before, so draw again.
  void uploadGlyphs() {
    GlyphPage& page = app_.fonts().page();
    // ImGui names a GL texture by a pointer-sized id.
    if (page.takeDirty() && glyphs_.upload(page.side(), page.pixels().data()))
      app_.fonts().pageTexture =
          reinterpret_cast<ImTextureID>(static_cast<intptr_t>(glyphs_.id()));  // NOLINT(performance-no-int-to-ptr)
    if (page.takeStartedOver()) {
      extraFrames_ = std::max(extraFrames_, 1);
      diff_.forget();
    }
  }

  // Draws what changed since the last frame into the canvas and shows it; a frame
  // like the last is not drawn at all, unless the window needs its picture again.
  void render(ImDrawData& frame) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(sw_, &w, &h);
    glViewport(0, 0, w, h);
    const brand::Palette& pal = app_.palette();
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
  PixelTexture glyphs_;
  FrameDiff diff_;
  bool exposed_ = true;  // the first frame is shown whatever it holds
};

}  // namespace

void runFrameLoop(App& app, SDL_Window* sw, SdlWindow& window, Uint32 wakeType, float density, Notifier& notifier) {
  FrameLoop(app, sw, window, wakeType, density).run(notifier);
}

}  // namespace ui
