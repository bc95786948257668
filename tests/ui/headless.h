#pragma once
// A headless ImGui context around a real App (identity and node, nothing started):
// frames are drawn without a window and input is injected through ImGuiIO.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.h"
#include "ui/app.h"
#include "ui/app_probe.h"
#include "ui/layout.h"
#include "ui/notify.h"

// Moves the pointer onto c, presses and releases it, and draws the frames in which
// the click is handled (frame draws one frame of the current ImGui context).
inline void pressAndRelease(const ui::Clickable* c, const std::function<void()>& frame) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((c->min.x + c->max.x) / 2, (c->min.y + c->max.y) / 2);
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  frame();
  io.MousePos = ImVec2(-1, -1);
}

struct FakeWindow : ui::Window {
  std::atomic<int> invalidations{0}, raises{0};
  std::string clipboard;
  std::vector<std::chrono::steady_clock::time_point> redraws;  // frame code's thread only
  void invalidate() override { ++invalidations; }
  void redrawAt(std::chrono::steady_clock::time_point t) override { redraws.push_back(t); }
  void raise() override { ++raises; }
  std::mutex noticeMu;  // guards notices
  std::vector<ui::NotifyText> notices;
  void attention(const std::string& summary, const std::string& body, const std::string& target) override {
    std::lock_guard lk(noticeMu);
    notices.push_back({summary, body, target});
  }
  void setClipboard(const std::string& text) override { clipboard = text; }
};

// An offer asked as the node asks it, from a task of its own; the constructor waits
// (up to two seconds) until `open` questions are open. Leaving the scope declines
// what is still open and waits for the asking task, so that a failed check fails the
// test instead of leaving that task, and the answer's destructor, waiting until
// ctest's time-out. Used like the answer's future: wait_for, then get.
class Asked {
 public:
  Asked(ui::App& app, core::Offer offer, base::Context ctx = base::Context::background(), size_t open = 1) : app_(app) {
    answer_ = std::async(std::launch::async, [&app, offer = std::move(offer), ctx = std::move(ctx)] {
      return ui::AppProbe(app).ask(ctx, offer);
    });
    ui::AppProbe probe(app_);
    for (int i = 0; i < 200; ++i) {
      probe.settle();
      if (probe.questions() >= open) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  Asked(const Asked&) = delete;
  Asked& operator=(const Asked&) = delete;
  ~Asked() {
    if (!answer_.valid()) return;
    ui::AppProbe probe(app_);
    // Also a question whose opening was slower than the constructor waited.
    while (answer_.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      probe.settle();
      probe.declineAll();
    }
  }

  std::future_status wait_for(std::chrono::milliseconds d) { return answer_.wait_for(d); }
  core::Decision get() { return answer_.get(); }

 private:
  ui::App& app_;
  std::future<core::Decision> answer_;
};

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    store = config::Load(dir.path());
    auto a = ui::App::New(dir.path(), store, 0, {});
    ASSERT_TRUE(a) << a.error().text();
    app = std::move(*a);
    ctx = ImGui::CreateContext();
    app->prepareToolkit(1);
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.DisplaySize = ImVec2(1040, 700);
    io.DeltaTime = 1.0f / 60;
    probe().setWindow(&win);
    ui::recordTexts(true);
  }
  void TearDown() override {
    if (app) probe().setWindow(nullptr);
    app.reset();
    if (ctx != nullptr) ImGui::DestroyContext(ctx);
  }

  void frame() {
    ImGui::NewFrame();
    ui::Ctx c;
    c.nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    c.win = &win;
    app->frame(c);
    ImGui::Render();
  }

  // A frame that lays out only these transfer rows, at nowMs.
  void rowsFrame(std::initializer_list<const core::Transfer*> rows, int64_t nowMs = 0) {
    ui::resetLaidOut();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 600));
    ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration);
    ui::Ctx c;
    c.nowMs = nowMs;
    c.win = &win;
    for (const core::Transfer* t : rows) probe().transferRow(*t, c);
    ImGui::End();
    ImGui::Render();
  }

  ui::Clickable* find(const std::string& label) {
    for (ui::Clickable* c : ui::laidOut())
      if (c->label == label) return c;
    return nullptr;
  }
  bool shown(const std::string& label) { return find(label) != nullptr; }

  // Moves the pointer onto the clickable with that text, presses and releases it,
  // and draws the frame in which the click is handled.
  void click(const std::string& label) {
    frame();
    frame();  // a dialog is centred with the height of its previous frame
    ui::Clickable* c = find(label);
    ASSERT_NE(c, nullptr) << label << " is not on screen";
    pressAndRelease(c, [this] { frame(); });
  }

  // Whether a label with exactly this text was drawn in the last frame.
  bool drew(const std::string& text) {
    const auto& t = ui::drawnTexts();
    return std::find(t.begin(), t.end(), text) != t.end();
  }
  // The texts of the last frame that start with prefix.
  std::vector<std::string> drawnStarting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& t : ui::drawnTexts())
      if (t.starts_with(prefix)) out.push_back(t);
    return out;
  }

  std::string status() { return probe().status(); }
  ui::AppProbe probe() { return ui::AppProbe(*app); }

  TempDir dir;
  std::shared_ptr<config::Store> store;
  std::unique_ptr<ui::App> app;
  ImGuiContext* ctx = nullptr;
  FakeWindow win;
};
