#pragma once
// A headless ImGui context around a real App (identity and node, nothing started):
// frames are drawn without a window and input is injected through ImGuiIO.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "ui/app.h"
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
    app->setWindow(&win);
    ui::recordTexts(true);
  }
  void TearDown() override {
    if (app) app->setWindow(nullptr);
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

  std::string status() {
    std::lock_guard lk(app->mu);
    return app->status;
  }

  TempDir dir;
  std::shared_ptr<config::Store> store;
  std::unique_ptr<ui::App> app;
  ImGuiContext* ctx = nullptr;
  FakeWindow win;
};
