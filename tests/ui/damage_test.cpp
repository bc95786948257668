// What a frame changed, read from the toolkit's draw lists.
#include "ui/damage.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <functional>

#include "support/tempdir.h"

namespace {

class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60;
  }
  void TearDown() override {
    if (ctx != nullptr) ImGui::DestroyContext(ctx);
  }

  // A window with a label and a square at x, plus whatever extra draws.
  ImDrawData& draw(float x, const std::function<void()>& extra = {}) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("Geräte in der Nähe");
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x, 100), ImVec2(x + 20, 120), IM_COL32(0, 200, 220, 255));
    if (extra) extra();
    ImGui::End();
    ImGui::Render();
    return *ImGui::GetDrawData();
  }

  ImGuiContext* ctx = nullptr;
  ui::FrameDiff diff;
};

TEST_F(Frames, FirstFrameIsAllAndTheSameFrameAgainIsNothing) {
  EXPECT_EQ(diff.next(draw(300)).kind, ui::Damage::All);
  EXPECT_EQ(diff.next(draw(300)).kind, ui::Damage::None);
  diff.forget();
  EXPECT_EQ(diff.next(draw(300)).kind, ui::Damage::All);
}

TEST_F(Frames, AMovedSquareDamagesWhereItWasAndWhereItIs) {
  diff.next(draw(300));
  const ui::Damage d = diff.next(draw(310));
  ASSERT_EQ(d.kind, ui::Damage::Part);
  // Old (300..320) and new (310..330) place, within a pixel or two.
  EXPECT_LE(d.rect.x, 300);
  EXPECT_GE(d.rect.x, 297);
  EXPECT_GE(d.rect.z, 330);
  EXPECT_LE(d.rect.z, 333);
  EXPECT_LE(d.rect.y, 100);
  EXPECT_GE(d.rect.w, 120);
  EXPECT_LE(d.rect.w - d.rect.y, 26);
}

TEST_F(Frames, NewItemsOrLargeChangesRedrawEverything) {
  diff.next(draw(300));
  EXPECT_EQ(diff.next(draw(300, [] { ImGui::TextUnformatted("neu"); })).kind, ui::Damage::All);
  diff.next(draw(300, [] { ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 200), ImVec2(10, 210), 0xffffffff); }));
  // The same item spread over most of the window: drawing only there saves little.
  const ui::Damage big = diff.next(
      draw(300, [] { ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(790, 590), 0xffffffff); }));
  EXPECT_EQ(big.kind, ui::Damage::All);
}

// Tests run in the build's folders (and by hand in the source tree): the toolkit's
// window layout file must not appear there.
TEST_F(Frames, LeaveNoLayoutFileInTheWorkingFolder) {
  TempDir work;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(work.path());
  draw(300);
  ImGui::DestroyContext(ctx);  // the toolkit writes the file here, if anywhere
  ctx = nullptr;
  std::filesystem::current_path(before);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(work.path()) / "imgui.ini"));
}

TEST_F(Frames, ClipToKeepsEveryCommandInsideTheRect) {
  ImDrawData& d = draw(300);
  const ImVec4 r(290, 90, 340, 130);
  ui::clipTo(d, r);
  int commands = 0;
  for (int i = 0; i < d.CmdListsCount; ++i)
    for (const ImDrawCmd& c : d.CmdLists[i]->CmdBuffer) {
      ++commands;
      EXPECT_GE(c.ClipRect.x, r.x);
      EXPECT_GE(c.ClipRect.y, r.y);
      EXPECT_LE(c.ClipRect.z, r.z);
      EXPECT_LE(c.ClipRect.w, r.w);
    }
  EXPECT_GT(commands, 0);
}

// Changes from the network, replayed on a simulated clock: the loop draws a planned
// frame when it is due, and every frame shows all changes so far.
struct PacedRun {
  int frames = 0;
  std::chrono::milliseconds worstDelay{0};
};

PacedRun replay(const std::vector<int>& changeAtMs, int untilMs) {
  using namespace std::chrono;
  ui::BackgroundPacer pacer;
  const auto t0 = ui::BackgroundPacer::Clock::time_point{} + hours(1);
  PacedRun run;
  bool havePlan = false;
  ui::BackgroundPacer::Clock::time_point planned{};
  std::vector<int> unseen;  // changes not drawn yet, by time
  size_t next = 0;
  for (int ms = 0; ms <= untilMs; ++ms) {
    const auto now = t0 + milliseconds(ms);
    for (; next < changeAtMs.size() && changeAtMs[next] == ms; ++next) {
      unseen.push_back(ms);
      if (auto due = pacer.changed(now)) {
        havePlan = true;
        planned = *due;
      }
    }
    if (havePlan && planned <= now) {
      havePlan = false;
      pacer.drawn(now);
      ++run.frames;
      for (int at : unseen) run.worstDelay = std::max(run.worstDelay, milliseconds(ms - at));
      unseen.clear();
    }
  }
  EXPECT_TRUE(unseen.empty()) << "a change was never drawn";
  return run;
}

TEST(BackgroundPacer, ManyChangesAFewFramesNoneLate) {
  std::vector<int> everyMs;  // a transfer's progress, a thousand times a second for a second
  for (int ms = 0; ms < 1000; ++ms) everyMs.push_back(ms);
  PacedRun busy = replay(everyMs, 1200);
  EXPECT_GE(busy.frames, 9);
  EXPECT_LE(busy.frames, 11);
  EXPECT_LE(busy.worstDelay, ui::BackgroundPacer::kInterval);

  // After a quiet time a single change is drawn at once; one soon after it waits its turn.
  PacedRun rare = replay({500, 530, 2000}, 2100);
  EXPECT_EQ(rare.frames, 3);
  EXPECT_LE(rare.worstDelay, ui::BackgroundPacer::kInterval);
}

}  // namespace
