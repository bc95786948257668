// Folders as folders: one line each in the send list, the offer dialog and the rows,
// whatever number of files they hold; and "Im Ordner zeigen" opens a received folder.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "headless.h"
#include "pick/fake_desktop.h"
#include "ui/contents.h"
#include "ui/format.h"

namespace {

using namespace std::chrono_literals;

core::FileInfo info(std::string name, int64_t size, std::string dir = "") {
  return core::FileInfo{"", std::move(name), size, std::move(dir)};
}

// A folder of n files of size bytes each, under top/sub<i % 7>.
std::vector<core::FileInfo> folderOf(const std::string& top, int n, int64_t size) {
  std::vector<core::FileInfo> out;
  for (int i = 0; i < n; ++i)
    out.push_back(info("bild" + std::to_string(i) + ".jpg", size, top + "/sub" + std::to_string(i % 7)));
  return out;
}

core::Offer offerOf(std::vector<core::FileInfo> files, std::vector<std::string> dirs = {}) {
  core::Offer o;
  o.From = {"Frieda", "linux", "desktop", "1.0.4"};
  o.Fingerprint = std::string(64, 'f');
  o.Addr = "10.0.0.6";
  o.Files = std::move(files);
  o.Dirs = std::move(dirs);
  return o;
}

}  // namespace

TEST(Contents, EntriesAndTheirLines) {
  struct Case {
    const char* what;
    std::vector<core::FileInfo> files;
    std::vector<std::string> dirs;
    std::vector<std::string> lines;
    std::string title;
  };
  const Case cases[] = {
      {"nothing", {}, {}, {}, ""},
      {"a loose file", {info("Bericht.pdf", 19)}, {}, {"Bericht.pdf  (19 B)"}, "Bericht.pdf"},
      {"loose files", {info("a.txt", 1), info("b.txt", 2)}, {}, {"a.txt  (1 B)", "b.txt  (2 B)"}, "2 Dateien"},
      {"one folder, nested",
       {info("a.jpg", 1024, "Fotos"), info("b.jpg", 2048, "Fotos/2024/Mai"), info("c.jpg", 1024, "Fotos/2024")},
       {"Fotos/leer"},
       {"Fotos – 3 Dateien, 4 KB"},
       "Fotos – 3 Dateien"},
      {"folders and files in the order they first appear",
       {info("x.txt", 5), info("a.jpg", 10, "Fotos"), info("n.md", 3, "Notizen/alt"), info("b.jpg", 10, "Fotos/b"),
        info("y.txt", 7)},
       {},
       {"x.txt  (5 B)", "Fotos – 2 Dateien, 20 B", "Notizen – 1 Datei, 3 B", "y.txt  (7 B)"},
       "x.txt und 3 weitere – 5 Dateien"},
      {"an empty folder is a folder too",
       {info("a.txt", 1)},
       {"Leer", "Leer/innen", "Leer2"},
       {"a.txt  (1 B)", "Leer – 0 Dateien, 0 B", "Leer2 – 0 Dateien, 0 B"},
       "a.txt und 2 weitere – 1 Datei"},
      {"counts and sizes in German",
       folderOf("Fotos", 1234, 1843200),
       {},
       {"Fotos – 1.234 Dateien, 2,12 GB"},
       "Fotos – 1.234 Dateien"},
      {"sizes saturate",
       {info("a", INT64_MAX, "D"), info("b", 5, "D")},
       {},
       {"D – 2 Dateien, 8589934592,00 GB"},
       "D – 2 Dateien"},
  };
  for (const Case& c : cases) {
    const std::vector<ui::Entry> es = ui::entries(c.files, c.dirs);
    std::vector<std::string> lines;
    for (const ui::Entry& e : es) lines.push_back(ui::entryLine(e));
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(ui::entriesTitle(es), c.title) << c.what;
  }
}

TEST_F(Headless, SendListShowsAFolderAsOneRowAndRemovesItWhole) {
  std::vector<core::LocalFile> list = {{"/h/a/Brief.odt", "Brief.odt", 300, ""}};
  for (int i = 0; i < 2500; ++i)
    list.push_back(
        {"/h/a/Fotos/" + std::to_string(i) + ".jpg", std::to_string(i) + ".jpg", 1000, i % 2 ? "Fotos" : "Fotos/alt"});
  list.push_back({"/h/a/Musik/x.ogg", "x.ogg", 4096, "Musik"});
  probe().takeFiles(list);
  frame();
  frame();
  EXPECT_TRUE(drew("2.502 Dateien · 2,4 MB"));
  EXPECT_TRUE(drew("Brief.odt"));
  EXPECT_TRUE(drew("Fotos – 2.500 Dateien"));
  EXPECT_TRUE(drew("Musik – 1 Datei"));
  EXPECT_EQ(probe().removeLinks(), 3u) << "a link per folder and loose file, not per file";
  EXPECT_TRUE(drawnStarting("0.jpg").empty());
  // The folder's link takes all of its files and nothing else.
  pressAndRelease(probe().removeLink(1), [this] { frame(); });
  ASSERT_EQ(probe().files().size(), 2u);
  EXPECT_EQ(probe().files()[0].Name, "Brief.odt");
  EXPECT_EQ(probe().files()[1].Name, "x.ogg");
  frame();
  EXPECT_FALSE(drew("Fotos – 2.500 Dateien"));
  EXPECT_TRUE(drew("2 Dateien · 4 KB"));
}

TEST_F(Headless, OfferDialogShowsFoldersAsFolders) {
  std::vector<core::FileInfo> files = {info("Brief.odt", 300)};
  for (const auto& f : folderOf("Fotos", 1234, 1843200)) files.push_back(f);
  probe().showOffer(offerOf(files, {"Leer"}));
  frame();
  frame();
  EXPECT_TRUE(
      drew("Brief.odt  (300 B)\nFotos – 1.234 Dateien, 2,12 GB\nLeer – 0 Dateien, 0 B\n"
           "Zusammen 1.235 Dateien · 2,12 GB"));
}

// 20,000 files in one folder draw as one line: the dialog's cost does not grow with
// the number of files (the vertices and the text measured per frame stay those of a
// small offer), and its contents are put together once, not in every frame.
TEST_F(Headless, OfferOf20000FilesDrawsLikeASmallOne) {
  auto cost = [&](int n) {
    Asked asked(*app, offerOf(folderOf("Fotos", n, 4096)));
    frame();
    frame();
    frame();
    return std::tuple{ImGui::GetDrawData()->TotalVtxCount, ui::measured().bytes, ui::drawnTexts()};
  };
  const auto small = cost(20);
  const auto large = cost(20000);
  const auto& texts = std::get<2>(large);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Fotos – 20.000 Dateien, 78,1 MB\nZusammen 20.000 Dateien · 78,1 MB"),
            texts.end());
  EXPECT_LE(std::get<0>(large), std::get<0>(small) + 200)
      << "vertices: " << std::get<0>(small) << " vs " << std::get<0>(large);
  EXPECT_LE(std::get<1>(large), std::get<1>(small) + 64)
      << "bytes measured: " << std::get<1>(small) << " vs " << std::get<1>(large);
}

TEST_F(Headless, TransferRowsNameTheirFolders) {
  struct Case {
    std::vector<core::FileInfo> files;
    std::string want;
  };
  const Case cases[] = {
      {folderOf("Fotos", 1234, 10), "Fotos – 1.234 Dateien  von Anna"},
      {{info("a.txt", 1), info("b.txt", 1)}, "2 Dateien  von Anna"},
      {{info("Brief.odt", 1), info("c.jpg", 1, "Fotos")}, "Brief.odt und 1 weitere – 2 Dateien  von Anna"},
      {{}, "Leer (2) – 0 Dateien  von Anna"},  // an empty folder alone, named as it was made
  };
  int n = 0;
  for (const Case& tc : cases) {
    core::Transfer t;
    t.ID = "row" + std::to_string(n++);
    t.Incoming = true;
    t.Peer = "Anna";
    t.Files = tc.files;
    if (tc.files.empty()) t.Folders = {dir / "Leer (2)"};
    t.State = core::State::Waiting;
    rowsFrame({&t});
    EXPECT_TRUE(drew(tc.want)) << tc.want;
  }
}

// A received folder's "Im Ordner zeigen" opens the new top folder itself, not the
// folder of the last file saved somewhere inside it.
TEST_F(Headless, ShowInFolderOpensTheReceivedTopFolder) {
  TempDir bin;
  ScopedEnv env;
  env.set("PATH", bin.path());
  FakeProgram xdgOpen(bin, "xdg-open", "");
  const std::string top = dir / "Fotos (2)";
  std::filesystem::create_directories(top + "/2024/Mai");
  std::ofstream(top + "/2024/Mai/a.jpg") << "jpg";

  core::Transfer t;
  t.ID = "fotos";
  t.Incoming = true;
  t.Peer = "Anna";
  t.Files = {info("a.jpg", 3, "Fotos/2024/Mai")};
  t.State = core::State::Done;
  t.Saved = {top + "/2024/Mai/a.jpg"};
  t.Folders = {top};
  auto drawRow = [&] { rowsFrame({&t}); };
  drawRow();
  ui::Clickable* open = nullptr;
  for (ui::Clickable* cl : ui::laidOut())
    if (cl->label == "Im Ordner zeigen") open = cl;
  ASSERT_NE(open, nullptr);
  pressAndRelease(open, drawRow);
  for (int i = 0; i < 500 && xdgOpen.args().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(xdgOpen.args(), std::vector<std::string>{top});
}

// "Ordner wählen …" asks the desktop's folder dialog (here a planted zenity, without a
// session bus), and the chosen folder joins the send list as one folder with its tree.
TEST_F(Headless, FolderButtonAddsTheChosenFolder) {
  const std::string top = dir / "Urlaub";
  std::filesystem::create_directories(top + "/Tag 1");
  std::filesystem::create_directories(top + "/leer");
  std::ofstream(top + "/Tag 1/strand.jpg") << "strand";
  std::ofstream(top + "/karte.png") << "karte";
  TempDir bin;
  ScopedEnv env;
  env.set("PATH", bin.path());
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (bin / "no-bus-here"));
  FakeProgram zenity(bin, "zenity", top);
  click("Ordner wählen …");
  for (int i = 0; i < 500 && probe().files().size() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
    frame();
  }
  EXPECT_EQ(zenity.args(),
            (std::vector<std::string>{"--file-selection", "--directory", "--title=Ordner zum Senden wählen"}));
  ASSERT_EQ(probe().files().size(), 2u) << status();
  frame();
  EXPECT_TRUE(drew("Urlaub – 2 Dateien"));
  EXPECT_EQ(probe().removeLinks(), 1u);
}

// A folder dropped on the window, or handed over by a second start or Send-to (both
// reach AddFiles), joins the list with its tree instead of being skipped.
TEST_F(Headless, DroppedAndHandedOverFoldersJoinAsFolders) {
  const std::string top = dir / "Ablage";
  std::filesystem::create_directories(top + "/a/b");
  std::ofstream(top + "/a/b/tief.txt") << "tief";
  std::ofstream(top + "/oben.txt") << "oben";
  const std::string loose = dir / "lose.txt";
  std::ofstream(loose) << "lose";
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"drop",
       [&] {
         app->dropBegin();
         app->dropFile(top);
         app->dropFile(loose);
         app->dropComplete();
       }},
      {"hand-over",
       [&] {
         app->AddFiles({top, loose});
       }},
  };
  for (const auto& [way, add] : ways) {
    probe().clearStatus();
    add();
    for (int i = 0; i < 200 && probe().files().size() < 3; ++i) {
      std::this_thread::sleep_for(10ms);
      frame();
    }
    frame();
    EXPECT_TRUE(drew("Ablage – 2 Dateien")) << way;
    EXPECT_TRUE(drew("lose.txt")) << way;
    EXPECT_EQ(status(), "") << way;
    std::set<std::string> dirs;
    for (const auto& f : probe().files()) dirs.insert(f.Dir);
    EXPECT_EQ(dirs, (std::set<std::string>{"", "Ablage", "Ablage/a/b"})) << way;
    click("Leeren");
  }
}
