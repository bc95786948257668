// The window's frame code in a headless ImGui context: no window, no GPU. Input is
// injected through ImGuiIO and the resulting App state is checked.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/file.h"
#include "headless.h"
#include "support/peer.h"
#include "support/scoped_env.h"

namespace {

using namespace std::chrono_literals;

// Drives real App frames without a window and checks what they leave behind: laid-out clickables,
// the status line, the store, the node and the calls FakeWindow has recorded. A test sets state
// through probe() or App's own calls, draws frames, finds a clickable by its exact label and
// presses it. Injected input is handled while a frame is drawn, so the order of set-up, frame()
// and check matters. The fixtures for the start at login set XDG_CONFIG_HOME to a temporary folder
// before the App is made, so their entries stay out of the user's own configuration.
TEST_F(Headless, SearchRefreshesAndShowsStatus) {
  frame();
  EXPECT_TRUE(status().empty());
  click("Suchen");
  EXPECT_EQ(status(), "Suche nach Geräten …");
  EXPECT_GT(win.invalidations.load(), 0);
}

TEST_F(Headless, SkipStoresTheKeyAndHidesTheBanner) {
  brand::Offer offer;
  offer.Version = "9.9.9";
  offer.Commit = "abcdef0123";
  offer.Label = "9.9.9";
  probe().offerUpdate(offer);
  frame();
  EXPECT_TRUE(shown("Installieren"));
  click("Überspringen");
  EXPECT_EQ(store->Get().SkipUpdate, offer.Key());
  EXPECT_FALSE(probe().hasUpdate());
}

TEST_F(Headless, FailedInstallKeepsTheOfferAndShowsTheCause) {
  brand::Offer offer;
  offer.Version = "9.9.9";
  offer.Commit = "abc";
  offer.Label = "9.9.9";
  offer.URL = "https://127.0.0.1:1/tarnwick.zip";  // nothing listens there
  probe().offerUpdate(offer);
  // No frame() is needed after offerUpdate: click draws two before it looks for the label.
  click("Installieren");
  // The install task hands its outcome to the UI task: frames take it.
  for (int i = 0; i < 200; ++i) {
    // 200 rounds of 50 ms give the task about ten seconds. The loop ends as soon as updating()
    // clears; if it never does, the check below fails instead of the test hanging.
    frame();
    if (!probe().updating()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(probe().updating());
  EXPECT_TRUE(probe().updateMessage().starts_with("Update fehlgeschlagen: ")) << probe().updateMessage();
  EXPECT_TRUE(probe().hasUpdate());
  frame();
  EXPECT_TRUE(shown("Installieren"));  // the buttons come back after a failure
}

TEST_F(Headless, BusyInstallHidesTheButtons) {
  // The offer can stay empty, because the running install alone must hide both buttons.
  probe().offerUpdate(brand::Offer{}, true, "Update wird geladen … 10 %");
  frame();
  EXPECT_FALSE(shown("Installieren"));
  EXPECT_FALSE(shown("Überspringen"));
  probe().offerUpdate(brand::Offer{});
}

TEST_F(Headless, WideAndNarrowLayouts) {
  struct Case {
    float width;
    // Whether the file button must stand beside the search button: less than 200 px to its left,
    // and its top less than 50 px below the other's bottom.
    bool wide;
  };
  // 779 and 780 sit on either side of the switch to two columns. The last step, from 1040 to 420,
  // also checks that one App goes back to a single column.
  for (const Case& tc : {Case{779, false}, Case{780, true}, Case{1040, true}, Case{420, false}}) {
    ImGui::GetIO().DisplaySize = ImVec2(tc.width, 700);
    frame();
    // Positions are read from the second frame at a width, so sizes carried over from the previous
    // frame already belong to that width.
    frame();
    ui::Clickable* search = find("Suchen");
    ui::Clickable* pick = find("Dateien wählen …");
    ASSERT_NE(search, nullptr);
    ASSERT_NE(pick, nullptr);
    // Two columns: the send panel is right of the devices panel; one column: below it.
    EXPECT_EQ(pick->min.x > search->min.x - 200 && pick->min.y < search->max.y + 50, tc.wide) << tc.width;
  }
}

TEST_F(Headless, SendButtonNamesTheTargetState) {
  frame();
  EXPECT_TRUE(shown("Erst ein Gerät wählen"));
  // A manual peer selected with nothing chosen: the caption names it, the button stays disabled.
  const core::Peer p = madePeer("0123456789abcdef", "Anna", "windows", "desktop", "192.168.1.7");
  // The node is not started, so the peer is put into discovery by hand.
  probe().node().discovery().AddPeer(p);
  frame();
  click("Anna");
  EXPECT_EQ(probe().selected(), std::set<std::string>{p.ID});
  frame();
  EXPECT_TRUE(shown("Senden an Anna"));
  // click only needs the button to be laid out, so a disabled one is found and pressed too.
  click("Senden an Anna");
  EXPECT_TRUE(probe().node().Transfers().empty());  // disabled: nothing sent
}

TEST_F(Headless, OfferComesBeforeSettingsAndAnswersAsk) {
  probe().showSettings();
  frame();
  EXPECT_TRUE(shown("Fertig"));
  core::Offer o;
  o.From = {"Bert", "linux", "desktop", "1.0.4"};
  o.Files = {{"f1", "a.txt", 10}};
  o.Fingerprint = std::string(64, 'b');
  o.Addr = "10.0.0.2";
  // Returns once the question is open; the asking task then stays blocked until the click below
  // answers it.
  Asked answer(*app, o);
  frame();
  EXPECT_TRUE(shown("Annehmen"));
  EXPECT_FALSE(shown("Fertig"));
  // The tick has to come before Annehmen, because that click ends the question and the decision
  // carries the tick along as Trust.
  probe().tickTrust(true);
  click("Annehmen");
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  const core::Decision d = answer.get();
  EXPECT_TRUE(d.Accept);
  EXPECT_TRUE(d.Trust);
  frame();
  EXPECT_FALSE(shown("Annehmen"));
  EXPECT_TRUE(shown("Fertig"));  // the settings come back
}

TEST_F(Headless, AskEndsWithTheContextAsDecline) {
  core::Offer o;
  o.From = {"Carla", "linux", "desktop", "1.0.4"};
  // The question is asked with this context, so cancelling it ends ask() without a click.
  auto sender = base::Context::withCancel(base::Context::background());
  Asked answer(*app, o, sender);
  std::this_thread::sleep_for(50ms);
  sender.cancel();
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  const core::Decision d = answer.get();
  EXPECT_FALSE(d.Accept);
  probe().settle();
  EXPECT_EQ(probe().questions(), 0u);
}

TEST_F(Headless, ReceivedTextsInOrderAndCopy) {
  for (const char* t : {"erster", "zweiter"}) probe().showText("Dora", "AAAA-BBBB", t);
  click("Kopieren");
  EXPECT_EQ(win.clipboard, "erster");
  EXPECT_EQ(status(), "Text kopiert.");
  click("Schließen");
  // Closing drops only the text on show, the oldest, and the next one takes its place.
  ASSERT_EQ(probe().texts().size(), 1u);
  EXPECT_EQ(probe().texts().front(), "zweiter");
  click("Kopieren");
  EXPECT_EQ(win.clipboard, "zweiter");
}

TEST_F(Headless, AddFilesKeepsOneEntryPerPathAndRaises) {
  const std::string f = dir / "a.txt";
  std::ofstream(f) << "hallo";
  app->AddFiles({f});
  app->AddFiles({f});
  app->AddFiles({f, f});
  probe().settle();
  EXPECT_EQ(probe().files().size(), 1u);
  // Each of the three calls raises the window, even the two that add no entry.
  EXPECT_EQ(win.raises.load(), 3);
  frame();
  EXPECT_TRUE(shown("entfernen"));
  click("entfernen");
  EXPECT_TRUE(probe().files().empty());
}

TEST_F(Headless, SameFileTwiceOnOneCommandLineGivesTwoEntries) {
  const std::string f = dir / "b.txt";
  std::ofstream(f) << "x";
  app->AddFiles({f, f});
  probe().settle();
  // Paths are compared with the entries listed before the call, not with each other. The list is
  // empty here, so both pass; in the test above the file was already listed and {f, f} added
  // nothing.
  EXPECT_EQ(probe().files().size(), 2u);
}

TEST_F(Headless, DisabledSendButtonIsFadedHalfwayToBg) {
  frame();
  const brand::Color fill = brand::Mix(probe().kit().pal.Accent, probe().kit().pal.Bg, 0.5f);
  const ImU32 want = ui::col(fill);
  bool found = false;
  ImDrawData* dd = ImGui::GetDrawData();
  // Nothing is drawn to pixels, so the colour is looked for in the vertices that ImGui::Render
  // left behind; one exact match is enough.
  for (int i = 0; i < dd->CmdListsCount && !found; ++i)
    for (const ImDrawVert& v : dd->CmdLists[i]->VtxBuffer)
      if (v.col == want) found = true;
  EXPECT_TRUE(found);
}

TEST_F(Headless, SettingsNameOnEnterAndHiddenToggle) {
  probe().showSettings();
  frame();
  probe().type(ui::AppProbe::Field::Name, "  Neuer Name  ");
  // Enter stores the name, without the spaces around it. The Hidden tick below is stored by the
  // next frame alone.
  probe().pressEnter(ui::AppProbe::Field::Name);
  frame();
  EXPECT_EQ(store->Get().Name, "Neuer Name");
  EXPECT_EQ(status(), "Gerätename gespeichert.");
  probe().tickHidden(true);
  frame();
  EXPECT_TRUE(store->Get().Hidden);
  click("Fertig");
  EXPECT_FALSE(probe().settingsShown());
}

// The start at login in a configuration folder of the test's own.
class AtLogin : public Headless {
 protected:
  // The variable and any earlier entry must be in place before Headless::SetUp makes the App.
  void SetUp() override {
    env.set("XDG_CONFIG_HOME", cfg.path());
    if (entryBefore) {
      std::filesystem::create_directories(cfg.path() + "/autostart");
      std::ofstream(entryFile()) << "[Desktop Entry]\n";
    }
    Headless::SetUp();
  }
  std::string entryFile() const { return cfg.path() + "/autostart/tarnwick.desktop"; }
  bool entryThere() const { return std::filesystem::exists(entryFile()); }
  TempDir cfg;
  ScopedEnv env;
  // Must be set before AtLogin::SetUp runs. While false, not even the autostart folder exists,
  // which lets a test put a plain file in its place.
  bool entryBefore = false;
};

TEST_F(AtLogin, TickWritesTheEntryAndUntickRemovesIt) {
  EXPECT_FALSE(probe().atLoginTicked());  // off by default
  probe().showSettings();
  frame();
  probe().tickAtLogin(true);
  frame();
  ASSERT_TRUE(entryThere());
  const std::string entry = base::readFile(entryFile()).value_or("");
  EXPECT_NE(entry.find(" --minimized\n"), std::string::npos) << entry;
  // canonical resolves the /proc link, since the entry must name the real program file, in quotes.
  EXPECT_NE(entry.find("Exec=\"" + std::filesystem::canonical("/proc/self/exe").string() + "\""), std::string::npos)
      << entry;
  EXPECT_TRUE(probe().atLoginTicked());
  probe().tickAtLogin(false);
  frame();
  EXPECT_FALSE(entryThere());
  EXPECT_FALSE(probe().atLoginTicked());
}

class AtLoginBefore : public AtLogin {
 protected:
  void SetUp() override {
    entryBefore = true;
    AtLogin::SetUp();
  }
};

TEST_F(AtLoginBefore, AnEntryThereShowsAsTicked) {
  EXPECT_TRUE(probe().atLoginTicked());
  probe().showSettings();
  probe().tickAtLogin(false);
  frame();
  EXPECT_FALSE(entryThere());
}

TEST_F(AtLogin, AFailedWriteLeavesNoTick) {
  // The autostart folder cannot be made: a file stands where it would go.
  std::ofstream(cfg.path() + "/autostart") << "x";
  probe().showSettings();
  probe().tickAtLogin(true);
  frame();
  EXPECT_FALSE(probe().atLoginTicked());
  EXPECT_TRUE(status().starts_with("Nicht möglich: Autostart-Ordner: ")) << status();
  // Also in the dialog, where the status line under its backdrop goes unread.
  frame();
  // The status line and the dialog each draw the message, hence two exact matches.
  const auto& texts = ui::drawnTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), status()), 2) << "not shown in the dialog";
}

TEST_F(Headless, PackagedBuildOffersNoMenuEntry) {
  struct Case {
    bool packaged;
    bool menuEntry;
  };
  for (const Case& k : {Case{false, true}, Case{true, false}}) {
    probe().packaged(k.packaged);
    probe().showSettings();
    frame();
    frame();
    EXPECT_EQ(shown("Ins Anwendungsmenü eintragen"), k.menuEntry) << "packaged " << k.packaged;
    // Shows that the dialog was drawn, so a missing menu button is not just a missing dialog.
    EXPECT_TRUE(shown("Fertig"));
  }
}

}  // namespace
