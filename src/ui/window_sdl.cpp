// The one program window: SDL2 with an OpenGL 3.2 core context, Dear ImGui on top;
// its frames come from the frame loop (frame_loop.cpp). The loop sleeps until an
// event, an invalidate from another task (a registered user event) or the next
// requested redraw time.

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "ui/app.h"
#include "ui/frame_loop.h"
#include "ui/notify.h"
#include "ui/scale.h"
#include "ui/system.h"
#include "ui/window_icon.h"
#include "ui/window_sdl.h"

namespace ui {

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

Rect usableRect(int display) {
  SDL_Rect r{};
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0) return {};
  return {r.x, r.y, r.w, r.h};
}

Size usableArea(int display) {
  const Rect r = usableRect(display);
  return {r.w, r.h};
}

Frame windowFrame(SDL_Window* sw) {
  Frame f;
  if (SDL_GetWindowBordersSize(sw, &f.top, &f.left, &f.bottom, &f.right) != 0) return {};
  return f;
}

Size scaled(int w, int h, float density) {
  return {static_cast<int>(std::round(w * density)), static_cast<int>(std::round(h * density))};
}

void clearTo(const brand::Palette& pal) {
  glClearColor(pal.Bg.R / 255.0f, pal.Bg.G / 255.0f, pal.Bg.B / 255.0f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

namespace {

const Size kWindowDp{1040, 700};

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

// The window system's picture for the window: the company pack's icon or the built-in one.
void setIcon(SDL_Window* sw, const brand::Theme& theme) {
  IconPixels px = windowIcon(theme);
  if (px.w <= 0) return;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(px.rgba.data(), px.w, px.h, 32, px.w * 4, SDL_PIXELFORMAT_RGBA32);
  if (s == nullptr) return;
  SDL_SetWindowIcon(sw, s);  // copied by the window system
  SDL_FreeSurface(s);
}

// Opens the window at the size the density gives, fitted with its frame to the
// screen's usable area, and shows it in its background colour at once.
base::Status openWindow(GlWindow& w, const std::string& title, float density, const brand::Theme& theme,
                        bool minimized) {
  const brand::Palette& pal = theme.Palette;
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
  setIcon(w.sw, theme);
  // The frame is known once the window exists (Windows) or is mapped (X11 with a
  // window manager that tells it): the title bar and the status line then both fit.
  const Placement p = placeWindow(scaled(kWindowDp.w, kWindowDp.h, density), min, usableRect(0), windowFrame(w.sw));
  if (p.size.w != size.w || p.size.h != size.h) {
    SDL_SetWindowSize(w.sw, p.size.w, p.size.h);
    SDL_SetWindowPosition(w.sw, p.x, p.y);
  }
  SDL_SetWindowMinimumSize(w.sw, p.min.w, p.min.h);
  w.gl = SDL_GL_CreateContext(w.sw);
  if (w.gl == nullptr) return base::fail(kNoWindow + std::string(SDL_GetError()));
  SDL_GL_MakeCurrent(w.sw, w.gl);
  SDL_GL_SetSwapInterval(1);
  clearTo(pal);
  SDL_GL_SwapWindow(w.sw);
  return {};
}

}  // namespace

base::Status App::Run() {
  // No display at all: say so before SDL's probes print their own complaints.
  if (noDisplay()) return base::fail(std::string(kNoWindow) + "kein Bildschirm gefunden");
  // The receiving side starts before the window: SDL's start can wait on the desktop
  // (its session bus calls time out after 25 s each), and what arrives meanwhile waits
  // in the queue for the first frame.
  if (auto st = node->Start(); !st) setStatus(st.error().text());
  if (auto st = openVideo(); !st) {
    node->Stop();
    return st;
  }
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
  if (auto st = openWindow(w, title, density, theme, startMinimized); !st) {
    node->Stop();
    return st;
  }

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
  const auto notifier = makeNotifier([this, &window](const std::string& target) {
    reveal(target);
    window.raise();
  });
  background_ = std::thread([this, life = life_] { background(life); });

  runFrameLoop(*this, w.sw, window, wakeType, density, *notifier);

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
