// The whole road of one file in one process: two application objects with their own
// data folders and ports, driven only through their screens.

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file.h"
#include "headless.h"
#include "pick/fake_desktop.h"
#include "support/net.h"
#include "support/tempdir.h"
#include "ui/app.h"
#include "ui/app_probe.h"
#include "ui/layout.h"

namespace {

using namespace std::chrono_literals;

// One copy of the program without a window: its own ImGui context, store and node.
struct Copy {
  Copy(const std::string& name, int portNumber, bool hidden = false) : port(portNumber) {
    store = config::Load(dir / "daten");
    store->Update([&](config::Settings& s) {
      s.Name = name;
      s.SaveDir = dir / "empfangen";
      s.Hidden = hidden;
    });
    auto a = ui::App::New(dir / "daten", store, port, {});
    EXPECT_TRUE(a) << (a ? "" : a.error().text());
    app = std::move(*a);
    ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    app->prepareToolkit(1);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    ImGui::GetIO().DisplaySize = ImVec2(1040, 700);
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    probe().setWindow(&win);
  }
  ~Copy() {
    probe().setWindow(nullptr);
    app.reset();
    ImGui::DestroyContext(ctx);
  }

  void frame() {
    ImGui::SetCurrentContext(ctx);
    ImGui::NewFrame();
    ui::Ctx c;
    c.nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    c.win = &win;
    app->frame(c);
    ImGui::Render();
  }

  ui::Clickable* find(const std::string& label) {
    frame();
    frame();
    for (ui::Clickable* c : ui::laidOut()) {
      if (c->label == label) return c;
    }
    return nullptr;
  }

  bool click(const std::string& label) {
    ui::Clickable* c = find(label);
    if (c == nullptr) return false;
    pressAndRelease(c, [this] { frame(); });
    return true;
  }

  ui::AppProbe probe() { return ui::AppProbe(*app); }

  bool drew(const std::string& text) {
    frame();
    const auto& t = ui::drawnTexts();
    return std::find(t.begin(), t.end(), text) != t.end();
  }

  TempDir dir;
  int port;
  std::shared_ptr<config::Store> store;
  std::unique_ptr<ui::App> app;
  ImGuiContext* ctx = nullptr;
  FakeWindow win;
};

// A copy whose node listens: a port found free may be taken by a parallel test before the
// node binds its TCP and UDP sides, so another is tried then.
std::unique_ptr<Copy> startedCopy(const std::string& name, bool hidden = false) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto c = std::make_unique<Copy>(name, freeTcpPort(), hidden);
    if (c->probe().node().Start()) return c;
  }
  return nullptr;
}

bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// from adds to by its address; true once the probe has ended (it selects the device
// and empties the field: only then do clicks on cards choose) and the card is there.
bool addByAddress(Copy& from, const Copy& to, const std::string& name) {
  from.probe().type(ui::AppProbe::Field::Address, "127.0.0.1:" + std::to_string(to.port));
  if (!from.click("Hinzufügen")) return false;
  return eventually([&] {
           from.frame();
           return from.probe().field(ui::AppProbe::Field::Address).text.empty();
         }) &&
         from.find(name) != nullptr;
}

}  // namespace

TEST(WholePath, AFileFromOneCopyToTheOther) {
  ui::recordTexts(true);
  Copy a("Anna", freeTcpPort());
  auto started = startedCopy("Bernd");
  ASSERT_TRUE(started);
  Copy& b = *started;

  // A adds B by its address and selects it.
  a.probe().type(ui::AppProbe::Field::Address, "127.0.0.1:" + std::to_string(b.port));
  ASSERT_TRUE(a.click("Hinzufügen"));
  ASSERT_TRUE(eventually([&] { return a.find("Bernd") != nullptr; }));
  ASSERT_TRUE(a.click("Bernd"));

  // A file arrives as from a file manager, and A sends it.
  const std::string path = a.dir / "Bericht.pdf";
  std::ofstream(path) << "Inhalt des Berichts";
  a.app->AddFiles({path});
  ASSERT_TRUE(a.click("Senden an Bernd"));

  // B's offer dialog appears; B accepts.
  ASSERT_TRUE(eventually([&] { return b.find("Annehmen") != nullptr; }));
  b.frame();
  std::vector<std::string> fileLines;
  for (const auto& t : ui::drawnTexts()) {
    if (t.starts_with("Bericht.pdf")) fileLines.push_back(t);
  }
  // The dialog lists the file with its size; the transfers list behind it names the sender.
  EXPECT_EQ(fileLines,
            (std::vector<std::string>{"Bericht.pdf  von Anna", "Bericht.pdf  (19 B)\nZusammen 1 Datei · 19 B"}));
  ASSERT_TRUE(b.click("Annehmen"));

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(b.dir / "empfangen/Bericht.pdf"); }));
  EXPECT_EQ(base::readFile(b.dir / "empfangen/Bericht.pdf").value(), "Inhalt des Berichts");
  EXPECT_TRUE(eventually([&] { return a.drew("fertig") && b.drew("fertig"); }));
}

// A copy extracted into its own save folder (the archive unpacked in Downloads): what it
// receives goes to a subfolder, never beside the program, and the status line says so once.
TEST(WholePath, NothingIsSavedBesideTheProgram) {
  ui::recordTexts(true);
  Copy a("Anna", freeTcpPort());
  auto started = startedCopy("Bernd");
  ASSERT_TRUE(started);
  Copy& b = *started;
  b.probe().setProgramDirs({b.dir / "empfangen"});

  a.probe().type(ui::AppProbe::Field::Address, "127.0.0.1:" + std::to_string(b.port));
  ASSERT_TRUE(a.click("Hinzufügen"));
  ASSERT_TRUE(eventually([&] { return a.find("Bernd") != nullptr; }));
  ASSERT_TRUE(a.click("Bernd"));
  for (const char* name : {"explorer.exe", "version.dll"}) {
    std::ofstream(a.dir / name) << "kein Programm";
    a.app->AddFiles({a.dir / name});
  }
  ASSERT_TRUE(a.click("Senden an Bernd"));
  ASSERT_TRUE(eventually([&] { return b.find("Annehmen") != nullptr; }));
  ASSERT_TRUE(b.click("Annehmen"));

  ASSERT_TRUE(eventually([&] {
    return std::filesystem::exists(b.dir / "empfangen/Empfangen/explorer.exe") &&
           std::filesystem::exists(b.dir / "empfangen/Empfangen/version.dll");
  }));
  EXPECT_FALSE(std::filesystem::exists(b.dir / "empfangen/explorer.exe"));
  EXPECT_FALSE(std::filesystem::exists(b.dir / "empfangen/version.dll"));
  const std::string note =
      "Im Speicherordner liegt das Programm selbst: empfangene Dateien werden deshalb im Unterordner „Empfangen“ "
      "gespeichert.";
  b.probe().settle();  // the node's task handed the note to the UI task
  EXPECT_EQ(b.probe().status(), note);
  b.probe().clearStatus();
  // Once: the next file goes the same way without a new note.
  EXPECT_EQ(b.probe().receiveInto(), b.dir / "empfangen/Empfangen");
  b.probe().settle();
  EXPECT_EQ(b.probe().status(), "");
}

// One send to two devices, one of them hidden and added by its address (it takes offers
// only from devices it trusts, without a question): the other one declines its own
// question, and that leaves the hidden one's transfer untouched; each has its own row.
TEST(WholePath, TwoDevicesAtOnceOneDeclines) {
  ui::recordTexts(true);
  Copy a("Anna", freeTcpPort());
  auto startedB = startedCopy("Bernd");
  auto startedC = startedCopy("Carla", true);
  ASSERT_TRUE(startedB && startedC);
  Copy& b = *startedB;
  Copy& c = *startedC;
  c.store->Update([&](config::Settings& s) { s.Trusted[a.probe().node().ID.Fingerprint] = "Anna"; });

  ASSERT_TRUE(addByAddress(a, b, "Bernd"));
  ASSERT_TRUE(addByAddress(a, c, "Carla"));
  ASSERT_TRUE(a.click("Bernd"));
  ImGui::SetCurrentContext(a.ctx);
  ImGui::GetIO().KeyCtrl = true;
  ASSERT_TRUE(a.click("Carla"));
  ImGui::SetCurrentContext(a.ctx);
  ImGui::GetIO().KeyCtrl = false;

  const std::string path = a.dir / "Liste.txt";
  std::ofstream(path) << "Milch, Brot";
  a.app->AddFiles({path});
  ASSERT_TRUE(a.click("Senden an 2 Geräte"));

  ASSERT_TRUE(eventually([&] { return b.find("Ablehnen") != nullptr; }));
  ASSERT_TRUE(b.click("Ablehnen"));

  auto stateOf = [&](const std::string& peer) {
    for (const auto& t : a.probe().node().Transfers())
      if (t.Peer == peer) return t.State;
    return core::State::Waiting;
  };
  EXPECT_TRUE(eventually([&] { return stateOf("Bernd") == core::State::Declined; }));
  EXPECT_TRUE(eventually([&] { return stateOf("Carla") == core::State::Done; }));
  EXPECT_EQ(base::readFile(c.dir / "empfangen/Liste.txt").value_or(""), "Milch, Brot");
  EXPECT_FALSE(std::filesystem::exists(b.dir / "empfangen/Liste.txt"));
  EXPECT_EQ(a.probe().node().Transfers().size(), 2u);
  EXPECT_TRUE(a.drew("Liste.txt  an Bernd") && a.drew("Liste.txt  an Carla"));
}

// A folder picked, with a nested and an empty folder and names beyond ASCII, goes as
// one folder: one line in the sender's list and the receiver's question, the tree under
// a new top folder there, and "Im Ordner zeigen" opens that folder.
TEST(WholePath, AFolderWithItsTree) {
  ui::recordTexts(true);
  Copy a("Anna", freeTcpPort());
  auto started = startedCopy("Bernd");
  ASSERT_TRUE(started);
  Copy& b = *started;
  // A folder of that name is there already: the tree never merges into it.
  std::filesystem::create_directories(b.dir / "empfangen/Grüße");

  const std::string top = a.dir / "Grüße";
  std::filesystem::create_directories(top + "/Tag 1/Café");
  std::filesystem::create_directories(top + "/leer");
  std::ofstream(top + "/Tag 1/Café/Straße.txt") << "Pflaster";
  std::ofstream(top + "/Tag 1/plan.txt") << "Plan";
  std::ofstream(top + "/übersicht.md") << "# Übersicht";

  ASSERT_TRUE(addByAddress(a, b, "Bernd"));
  a.app->AddFiles({top});  // the hand-over's and Send-to's way in
  ASSERT_TRUE(eventually([&] { return a.drew("Grüße – 3 Dateien"); }));
  ASSERT_TRUE(a.click("Senden an Bernd"));

  ASSERT_TRUE(eventually([&] { return b.find("Annehmen") != nullptr; }));
  EXPECT_TRUE(b.drew("Grüße – 3 Dateien, 24 B\nZusammen 3 Dateien · 24 B"));
  ASSERT_TRUE(b.click("Annehmen"));

  const std::string made = b.dir / "empfangen/Grüße (2)";
  ASSERT_TRUE(eventually([&] { return b.drew("fertig"); }));
  EXPECT_EQ(base::readFile(made + "/Tag 1/Café/Straße.txt").value_or(""), "Pflaster");
  EXPECT_EQ(base::readFile(made + "/Tag 1/plan.txt").value_or(""), "Plan");
  EXPECT_EQ(base::readFile(made + "/übersicht.md").value_or(""), "# Übersicht");
  EXPECT_TRUE(std::filesystem::is_directory(made + "/leer"));
  EXPECT_TRUE(std::filesystem::is_empty(b.dir / "empfangen/Grüße"));
  EXPECT_TRUE(b.drew("Grüße – 3 Dateien  von Anna"));
  EXPECT_TRUE(a.drew("Grüße – 3 Dateien  an Bernd"));

  TempDir bin;
  ScopedEnv env;
  env.set("PATH", bin.path());
  FakeProgram xdgOpen(bin, "xdg-open", "");
  ASSERT_TRUE(b.click("Im Ordner zeigen"));
  for (int i = 0; i < 500 && xdgOpen.args().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(xdgOpen.args(), std::vector<std::string>{made});
}
