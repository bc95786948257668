// What a frame changed, read from the toolkit's draw lists.
#include "ui/damage.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

namespace {

class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60;
  }
  void TearDown() override { ImGui::DestroyContext(ctx); }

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

}  // namespace
