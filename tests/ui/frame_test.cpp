// The window's frame code in a headless ImGui context: no window, no GPU. Input is
// injected through ImGuiIO and the resulting App state is checked.

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/fileutil.h"
#include "headless.h"
#include "support/scoped_env.h"

namespace {

using namespace std::chrono_literals;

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
  {
    std::lock_guard lk(app->mu);
    app->update = offer;
  }
  frame();
  EXPECT_TRUE(shown("Installieren"));
  click("Überspringen");
  EXPECT_EQ(store->Get().SkipUpdate, offer.Key());
  std::lock_guard lk(app->mu);
  EXPECT_FALSE(app->update.has_value());
}

TEST_F(Headless, FailedInstallKeepsTheOfferAndShowsTheCause) {
  brand::Offer offer;
  offer.Version = "9.9.9";
  offer.Commit = "abc";
  offer.Label = "9.9.9";
  offer.URL = "https://127.0.0.1:1/tarnwick.zip";  // nothing listens there
  {
    std::lock_guard lk(app->mu);
    app->update = offer;
  }
  click("Installieren");
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lk(app->mu);
      if (!app->updBusy) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  {
    std::lock_guard lk(app->mu);
    EXPECT_FALSE(app->updBusy);
    EXPECT_TRUE(app->updMsg.starts_with("Update fehlgeschlagen: ")) << app->updMsg;
    EXPECT_TRUE(app->update.has_value());
  }
  frame();
  EXPECT_TRUE(shown("Installieren"));  // the buttons come back after a failure
}

TEST_F(Headless, BusyInstallHidesTheButtons) {
  {
    std::lock_guard lk(app->mu);
    app->update = brand::Offer{};
    app->updBusy = true;
    app->updMsg = "Update wird geladen … 10 %";
  }
  frame();
  EXPECT_FALSE(shown("Installieren"));
  EXPECT_FALSE(shown("Überspringen"));
  std::lock_guard lk(app->mu);
  app->updBusy = false;
}

TEST_F(Headless, WideAndNarrowLayouts) {
  struct Case {
    float width;
    bool wide;
  };
  for (const Case& tc : {Case{779, false}, Case{780, true}, Case{1040, true}, Case{420, false}}) {
    ImGui::GetIO().DisplaySize = ImVec2(tc.width, 700);
    frame();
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
  core::Peer p;
  p.ID = "0123456789abcdef";
  p.Fingerprint = std::string(64, 'a');
  p.Name = "Anna";
  p.OS = "windows";
  p.Dev = "desktop";
  p.Addr = "192.168.1.7";
  p.Port = 53390;
  p.Manual = true;
  app->node->discovery().AddPeer(p);
  frame();
  click("Anna");
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->selected, p.ID);
  }
  frame();
  EXPECT_TRUE(shown("Senden an Anna"));
  click("Senden an Anna");
  EXPECT_TRUE(app->node->Transfers().empty());  // disabled: nothing sent
}

TEST_F(Headless, OfferComesBeforeSettingsAndAnswersAsk) {
  app->showSettings = true;
  frame();
  EXPECT_TRUE(shown("Fertig"));
  core::Offer o;
  o.From = {"Bert", "linux", "desktop", "1.0.4"};
  o.Files = {{"f1", "a.txt", 10}};
  o.Fingerprint = std::string(64, 'b');
  o.Addr = "10.0.0.2";
  auto answer = std::async(std::launch::async, [&] { return app->ask(base::Context::background(), o); });
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lk(app->mu);
      if (!app->pendings.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  frame();
  EXPECT_TRUE(shown("Annehmen"));
  EXPECT_FALSE(shown("Fertig"));
  {
    std::lock_guard lk(app->mu);
    app->pendings.front()->trust = true;
  }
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
  auto sender = base::Context::withCancel(base::Context::background());
  auto answer = std::async(std::launch::async, [&] { return app->ask(sender, o); });
  std::this_thread::sleep_for(50ms);
  sender.cancel();
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  const core::Decision d = answer.get();
  EXPECT_FALSE(d.Accept);
  std::lock_guard lk(app->mu);
  EXPECT_TRUE(app->pendings.empty());
}

TEST_F(Headless, ReceivedTextsInOrderAndCopy) {
  for (const char* t : {"erster", "zweiter"}) {
    auto r = std::make_shared<ui::received>();
    r->from = "Dora";
    r->code = "AAAA-BBBB";
    r->text = t;
    std::lock_guard lk(app->mu);
    app->texts.push_back(r);
  }
  click("Kopieren");
  EXPECT_EQ(win.clipboard, "erster");
  EXPECT_EQ(status(), "Text kopiert.");
  click("Schließen");
  {
    std::lock_guard lk(app->mu);
    ASSERT_EQ(app->texts.size(), 1u);
    EXPECT_EQ(app->texts.front()->text, "zweiter");
  }
  click("Kopieren");
  EXPECT_EQ(win.clipboard, "zweiter");
}

TEST_F(Headless, AddFilesKeepsOneEntryPerPathAndRaises) {
  const std::string f = dir / "a.txt";
  std::ofstream(f) << "hallo";
  app->AddFiles({f});
  app->AddFiles({f});
  app->AddFiles({f, f});
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->files.size(), 1u);
  }
  EXPECT_EQ(win.raises.load(), 3);
  frame();
  EXPECT_TRUE(shown("entfernen"));
  click("entfernen");
  std::lock_guard lk(app->mu);
  EXPECT_TRUE(app->files.empty());
}

TEST_F(Headless, SameFileTwiceOnOneCommandLineGivesTwoEntries) {
  const std::string f = dir / "b.txt";
  std::ofstream(f) << "x";
  app->AddFiles({f, f});
  std::lock_guard lk(app->mu);
  EXPECT_EQ(app->files.size(), 2u);
}

TEST_F(Headless, DisabledSendButtonIsFadedHalfwayToBg) {
  frame();
  const brand::Color fill = brand::Mix(app->kit.pal.Accent, app->kit.pal.Bg, 0.5f);
  const ImU32 want = ui::col(fill);
  bool found = false;
  ImDrawData* dd = ImGui::GetDrawData();
  for (int i = 0; i < dd->CmdListsCount && !found; ++i)
    for (const ImDrawVert& v : dd->CmdLists[i]->VtxBuffer)
      if (v.col == want) found = true;
  EXPECT_TRUE(found);
}

TEST_F(Headless, SettingsNameOnEnterAndHiddenToggle) {
  app->showSettings = true;
  frame();
  app->nameEdit.text = "  Neuer Name  ";
  app->nameEdit.submits = 1;
  frame();
  EXPECT_EQ(store->Get().Name, "Neuer Name");
  EXPECT_EQ(status(), "Gerätename gespeichert.");
  app->hidden = true;
  frame();
  EXPECT_TRUE(store->Get().Hidden);
  click("Fertig");
  EXPECT_FALSE(app->showSettings);
}

}  // namespace

// The start at login in a configuration folder of the test's own.
class AtLogin : public Headless {
 protected:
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
  bool entryBefore = false;
};

TEST_F(AtLogin, TickWritesTheEntryAndUntickRemovesIt) {
  EXPECT_FALSE(app->atLogin);  // off by default
  app->showSettings = true;
  frame();
  app->atLogin = true;
  frame();
  ASSERT_TRUE(entryThere());
  const std::string entry = base::readFile(entryFile()).value_or("");
  EXPECT_NE(entry.find(" --minimized\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Exec=\"" + std::filesystem::canonical("/proc/self/exe").string() + "\""), std::string::npos)
      << entry;
  EXPECT_TRUE(app->atLogin);
  app->atLogin = false;
  frame();
  EXPECT_FALSE(entryThere());
  EXPECT_FALSE(app->atLogin);
}

class AtLoginBefore : public AtLogin {
 protected:
  void SetUp() override {
    entryBefore = true;
    AtLogin::SetUp();
  }
};

TEST_F(AtLoginBefore, AnEntryThereShowsAsTicked) {
  EXPECT_TRUE(app->atLogin);
  app->showSettings = true;
  app->atLogin = false;
  frame();
  EXPECT_FALSE(entryThere());
}

TEST_F(AtLogin, AFailedWriteLeavesNoTick) {
  // The autostart folder cannot be made: a file stands where it would go.
  std::ofstream(cfg.path() + "/autostart") << "x";
  app->showSettings = true;
  app->atLogin = true;
  frame();
  EXPECT_FALSE(app->atLogin);
  EXPECT_TRUE(status().starts_with("Nicht möglich: Autostart-Ordner: ")) << status();
}

TEST_F(Headless, PackagedBuildOffersNoMenuEntry) {
  struct Case {
    bool packaged;
    bool menuEntry;
  };
  for (const Case& k : {Case{false, true}, Case{true, false}}) {
    app->edition.Packaged = k.packaged;
    app->showSettings = true;
    frame();
    frame();
    EXPECT_EQ(shown("Ins Anwendungsmenü eintragen"), k.menuEntry) << "packaged " << k.packaged;
    EXPECT_TRUE(shown("Fertig"));
  }
}
