// What a device on the network sends must not make a frame's work grow with it: a
// text of a megabyte, or a flood of made-up devices. Headless frames, as in
// frame_test.cpp; the work is counted in measured bytes, never timed.

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "base/utf8.h"
#include "headless.h"
#include "support/net.h"
#include "support/peer.h"
#include "ui/format.h"

namespace {

using namespace std::chrono_literals;

// About 1 MiB of lines, each wider than any label, with umlauts so that a cut
// inside a code point would show.
std::string megabyteText() {
  std::string s;
  for (int i = 0; s.size() < (size_t{1} << 20); ++i)
    s += "Zeile " + std::to_string(i) + ": Grüße aus der Ferne, lange Wörter über Wörter und noch mehr Text, " +
         "damit keine Zeile in eine Zeile passt, ääää öööö üüüü ßßßß\n";
  return s;
}

bool validUtf8(const std::string& s) {
  return base::encodeUtf8(base::decodeUtf8(s)) == s && s.find("\xEF\xBF\xBD") == std::string::npos;
}

class Limits : public Headless {
 protected:
  ImFont* font12() {
    ui::Ctx c;
    return probe().kit().font(c, ui::Weight::Regular, 12);
  }
  float width(const std::string& s) {
    ImFont* f = font12();
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
  }
  std::string cut(const std::string& text, float w) {
    ImFont* f = font12();
    return ui::ellipsize(f, f->FontSize, text, w);
  }

  Asked offer(const core::Offer& o) { return Asked(*app, o); }
};

TEST_F(Limits, EllipsizeKeepsTheFirstLineAndFits) {
  const std::string shortText = "Hallo Welt";
  const float w = 200;
  struct Case {
    std::string text, want;
  };
  for (const Case& tc : {Case{shortText, shortText}, Case{"", ""}, Case{"Erste\nZweite", "Erste…"},
                         Case{"Erste\r\nZweite", "Erste…"}, Case{"\nZweite", "…"}})
    EXPECT_EQ(cut(tc.text, w), tc.want) << tc.text;
  // A text exactly as wide as the room stays whole; one pixel less cuts it.
  EXPECT_EQ(cut(shortText, width(shortText)), shortText);
  const std::string less = cut(shortText, width(shortText) - 1);
  EXPECT_TRUE(less.ends_with("…")) << less;
  EXPECT_LE(width(less), width(shortText) - 1);
  // Less room than the dots themselves.
  EXPECT_EQ(cut(shortText, 1), "…");
}

TEST_F(Limits, EllipsizeCostDoesNotGrowWithTheText) {
  struct Case {
    std::string text;
    float width;
  };
  const std::string oneLine(20000, 'x');
  std::string umlauts;
  for (int i = 0; i < 300000; ++i) umlauts += "ä";
  for (const Case& tc : {Case{oneLine, 300}, Case{oneLine, 5000}, Case{umlauts, 300}, Case{megabyteText(), 300},
                         Case{megabyteText(), 100000}}) {
    ui::resetLaidOut();
    const std::string got = cut(tc.text, tc.width);
    const ui::Measured m = ui::measured();
    EXPECT_TRUE(got.ends_with("…")) << tc.text.size();
    EXPECT_EQ(got.find('\n'), std::string::npos);
    EXPECT_LE(width(got), tc.width);
    EXPECT_TRUE(validUtf8(got));
    // A few measurements of a bounded prefix, whatever the length.
    EXPECT_LE(m.calls, 4) << tc.text.size();
    EXPECT_LE(m.bytes, 3 * 4096 + 16) << tc.text.size();
  }
}

TEST_F(Limits, OneLineLabelOfAMegabyteIsOneLineWithinItsWidth) {
  ui::Label l = probe().kit().label(12, megabyteText(), probe().kit().pal.TextDim);
  l.maxLines = 1;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(600, 400));
  ImGui::Begin("kit", nullptr, ImGuiWindowFlags_NoDecoration);
  ui::Ctx c;
  const ImVec2 measured = probe().kit().measure(c, l, 250);
  const ImVec2 drawn = probe().kit().draw(c, l, 250);
  ImGui::End();
  ImGui::Render();
  EXPECT_EQ(drawn.y, font12()->FontSize);
  EXPECT_LE(drawn.x, 250);
  EXPECT_EQ(measured.x, drawn.x);
  EXPECT_EQ(measured.y, drawn.y);
}

TEST_F(Limits, TransferRowWithAMegabyteText) {
  // A peer that takes the connection but never answers keeps the offer waiting.
  const int silent = listenTcp(freeTcpPort());
  ASSERT_GE(silent, 0);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&bound), &len);
  const core::Peer p = madePeer("00000000000000f7", "Hans", "linux", "desktop", "127.0.0.1", ntohs(bound.sin_port));
  probe().node().discovery().AddPeer(p);
  const std::string text = megabyteText();
  probe().node().Send({}, text, probe().node().discovery().Peers().front());
  frame();
  // The row holds the text's start only; the label shows what fits of it.
  EXPECT_TRUE(drew(ui::preview(text, 200)));
  EXPECT_FALSE(drew(text));
  EXPECT_TRUE(drew("Text  an Hans"));
  EXPECT_LE(ui::measured().bytes, 128 * 1024);
  ::close(silent);
}

TEST_F(Limits, OfferDialogWithAMegabyteText) {
  ImGui::GetIO().DisplaySize = ImVec2(420, 520);
  core::Offer o;
  o.From = {"Ida", "linux", "desktop", ""};
  o.Text = megabyteText();
  auto answer = offer(o);
  frame();
  frame();
  EXPECT_LE(ui::measured().bytes, 128 * 1024);
  const auto shownText = drawnStarting("Text: ");
  ASSERT_EQ(shownText.size(), 1u);
  EXPECT_TRUE(shownText[0].ends_with(" …"));
  EXPECT_EQ(base::codePointCount(shownText[0]), 6 + 200 + 2);
  ui::Clickable* yes = find("Annehmen");
  ASSERT_NE(yes, nullptr);
  EXPECT_LE(yes->max.y, 520 - 20);  // the buttons stay inside the card
  click("Ablehnen");
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(answer.get().Accept);
}

TEST_F(Limits, OfferContentsTallerThanTheCardScroll) {
  ImGui::GetIO().DisplaySize = ImVec2(420, 520);
  core::Offer o;
  o.From = {"Ida", "linux", "desktop", ""};
  for (int i = 0; i < 90; ++i) o.Text += "Z\n";  // 180 code points: shown whole
  auto answer = offer(o);
  frame();
  frame();
  // Every line is laid out inside a scrolling area: the whole contents are drawn once.
  const auto shownText = drawnStarting("Text: ");
  ASSERT_EQ(shownText.size(), 1u);
  EXPECT_EQ(std::count(shownText[0].begin(), shownText[0].end(), '\n'), 90);
  ImGuiWindow* area = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(w->Name).find("##offerContents") != std::string_view::npos) area = w;
  ASSERT_NE(area, nullptr) << "no scrolling area";
  EXPECT_GT(area->ScrollMax.y, 0);
  click("Annehmen");
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(answer.get().Accept);
}

TEST_F(Limits, ReceivedMegabyteTextShowsAPrefixAndCopiesAll) {
  const std::string text = megabyteText();
  probe().showText("Dora", "AAAA-BBBB", text);
  frame();
  frame();
  EXPECT_LE(ui::measured().bytes, 128 * 1024);
  std::vector<std::string> body;
  for (const auto& t : ui::drawnTexts())
    if (t.starts_with("Zeile 0:")) body.push_back(t);
  ASSERT_EQ(body.size(), 1u);
  EXPECT_LT(body[0].size(), text.size());
  EXPECT_TRUE(body[0].ends_with("…"));
  EXPECT_TRUE(validUtf8(body[0]));
  EXPECT_TRUE(text.starts_with(body[0].substr(0, body[0].size() - std::string("…").size())));
  click("Kopieren");
  EXPECT_EQ(win.clipboard, text);
}

TEST_F(Limits, PeerStateFollowsTheList) {
  std::vector<core::Peer> all;
  for (int i = 0; i < 300; ++i) {
    probe().node().discovery().AddPeer(madePeer(peerId(i + 1), "Gerät " + std::to_string(i + 1)));
  }
  frame();
  all = probe().node().discovery().Peers();
  ASSERT_EQ(all.size(), 300u);
  EXPECT_EQ(probe().peerCards().size(), 300u);
  // The devices come and go: only the listed ones keep state.
  auto keys = [&] { return probe().peerCards(); };
  ui::Ctx c;
  const std::vector<core::Peer> few(all.begin() + 10, all.begin() + 15);
  probe().handle(few, c);
  std::set<std::string> want;
  for (const auto& p : few) want.insert(p.ID);
  EXPECT_EQ(keys(), want);
  probe().handle({}, c);
  EXPECT_TRUE(probe().peerCards().empty());
  frame();  // all 300 back in the list
  EXPECT_EQ(probe().peerCards().size(), 300u);
}

}  // namespace
