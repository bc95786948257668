// Folders between two nodes: the tree arrives as it was chosen, under a new top folder,
// flat at devices that do not take folders, and never through a link.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <map>
#include <set>

#include "base/file.h"
#include "base/folder.h"
#include "base/path.h"
#include "core/foldertree.h"
#include "core/placer.h"
#include "node_fixture.h"
#include "support/symlink.h"

using namespace testnode;
namespace fs = std::filesystem;

namespace {

class Folders : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(b.start()); }
  Device a{"Anna"};
  Device b{"Bernd"};
  TempDir files;

  // Sends what SelectFiles makes of paths and waits until both sides are through.
  core::Transfer send(const std::vector<std::string>& paths, const core::Peer& to) {
    core::Selection sel = core::SelectFiles(paths);
    EXPECT_FALSE(sel.Skipped) << sel.Skipped->text();
    core::Transfer t = a.node->Send(sel.Files, "", to, sel.Dirs);
    EXPECT_TRUE(eventually([&] { return finished(*a.node, t.ID); }, 60s));
    EXPECT_TRUE(eventually([&] {
      auto all = b.node->Transfers();
      return std::none_of(all.begin(), all.end(), [](const core::Transfer& r) { return r.Active(); });
    }));
    return find(*a.node, t.ID);
  }
};

// Every entry below root: "d name/" for folders, "f name content" for files.
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(base::fsPath(root)); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = base::pathText(it->path().lexically_relative(base::fsPath(root)));
    std::replace(rel.begin(), rel.end(), '\\', '/');  // Windows' separators; the trees here have no backslashes
    if (it->is_symlink())
      out.push_back("l " + rel);
    else if (it->is_directory())
      out.push_back("d " + rel + "/");
    else
      out.push_back("f " + rel + " " + base::readFile(base::pathText(it->path())).value_or("?"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A chosen folder with nested and empty folders and Unicode names.
std::string makeFotos(const TempDir& d) {
  makeFile(d, "Fotos/a.txt", "erste");
  makeFile(d, "Fotos/Urlaub 2024/Tag 1/b.jpg", std::string(300 * 1024, 'b'));
  makeFile(d, "Fotos/Urlaub 2024/Tag 1/leer.bin", "");
  makeFile(d, "Fotos/Ärger/日本語 ✓.txt", "drei");
  makeFile(d, "Fotos/Ärger/a.txt", "gleicher Name, anderer Ordner");
  fs::create_directories(base::fsPath(d / "Fotos/leer"));
  fs::create_directories(base::fsPath(d / "Fotos/Urlaub 2024/auch leer/ganz leer"));
  return d / "Fotos";
}

}  // namespace

TEST_F(Folders, TreeArrivesWholeUnderANewTopFolderEachTime) {
  const std::string fotos = makeFotos(files);
  const auto want = tree(fotos);
  for (const std::string top : {"Fotos", "Fotos (2)"}) {
    const size_t before = b.node->Transfers().size();
    core::Transfer out = send({fotos}, b.peer());
    EXPECT_EQ(out.State, core::State::Done) << out.Error;
    EXPECT_EQ(out.Folders, std::vector<std::string>{"Fotos"});
    EXPECT_EQ(tree(base::joinPath(b.saveDir, top)), want) << top;
    auto all = b.node->Transfers();
    ASSERT_EQ(all.size(), before + 1);
    const core::Transfer& in = all.front();
    EXPECT_EQ(in.State, core::State::Done) << in.Error;
    EXPECT_EQ(in.Folders, std::vector<std::string>{base::joinPath(b.saveDir, top)});
    EXPECT_EQ(in.Saved.size(), 5u);
  }
  // One question per offer, which shows each file's folder.
  std::lock_guard lk(b.mu);
  ASSERT_EQ(b.questions, 2);
  std::set<std::string> dirs;
  for (const auto& f : b.offers[0].Files) dirs.insert(f.Dir);
  EXPECT_EQ(dirs, (std::set<std::string>{"Fotos", "Fotos/Urlaub 2024/Tag 1", "Fotos/Ärger"}));
  EXPECT_EQ(entries(b.saveDir), (std::vector<std::string>{"Fotos", "Fotos (2)"}));  // no part file left
}

TEST_F(Folders, AFileOrFolderOfTheNameAlreadyThereIsNeverMergedInto) {
  makeFile(files, "Bilder/neu.txt", "neu");
  makeFile(b.dir, "empfangen/Bilder/alt.txt", "alt");  // a folder of the user's
  makeFile(b.dir, "empfangen/Bilder (2)", "eine Datei");
  core::Transfer out = send({files / "Bilder"}, b.peer());
  EXPECT_EQ(out.State, core::State::Done) << out.Error;
  EXPECT_EQ(tree(base::joinPath(b.saveDir, "Bilder")), std::vector<std::string>{"f alt.txt alt"});
  EXPECT_EQ(tree(base::joinPath(b.saveDir, "Bilder (3)")), std::vector<std::string>{"f neu.txt neu"});
}

TEST_F(Folders, EmptyFoldersAloneArrive) {
  fs::create_directories(base::fsPath(files / "Leer/innen"));
  core::Transfer out = send({files / "Leer"}, b.peer());
  EXPECT_EQ(out.State, core::State::Done) << out.Error;
  EXPECT_EQ(tree(base::joinPath(b.saveDir, "Leer")), std::vector<std::string>{"d innen/"});
  EXPECT_EQ(only(*b.node).Folders, std::vector<std::string>{base::joinPath(b.saveDir, "Leer")});
}

TEST_F(Folders, AnOlderDeviceGetsTheFilesFlat) {
  const std::string fotos = makeFotos(files);
  core::Transfer out = send({fotos}, b.oldPeer());
  EXPECT_EQ(out.State, core::State::Done) << out.Error;
  // The offer had no folder keys: what an older device reads is what it always read.
  {
    std::lock_guard lk(b.mu);
    ASSERT_EQ(b.offers.size(), 1u);
    for (const auto& f : b.offers[0].Files) EXPECT_EQ(f.Dir, "") << f.Name;
    EXPECT_TRUE(b.offers[0].Dirs.empty());
  }
  EXPECT_TRUE(only(*b.node).Folders.empty());
  // Names that clash are numbered by the never-overwrite rule (uploads run side by side:
  // either a.txt may come first).
  std::vector<std::string> got = tree(b.saveDir);
  std::erase_if(got, [](const std::string& e) { return e.starts_with("f b.jpg "); });
  const std::vector<std::string> oneWay = {"f a (2).txt gleicher Name, anderer Ordner", "f a.txt erste", "f leer.bin ",
                                           "f 日本語 ✓.txt drei"};
  const std::vector<std::string> otherWay = {"f a (2).txt erste", "f a.txt gleicher Name, anderer Ordner",
                                             "f leer.bin ", "f 日本語 ✓.txt drei"};
  EXPECT_TRUE(got == oneWay || got == otherWay) << testing::PrintToString(got);

  // More than such a device takes: refused before anything is sent.
  std::vector<core::LocalFile> many(core::kMaxFiles + 1, core::SelectFiles({fotos}).Files.at(0));
  auto refused = a.node->Send(many, "", b.oldPeer());
  EXPECT_EQ(refused.State, core::State::Failed);
  EXPECT_EQ(refused.Error, "Das Gerät nimmt höchstens 2000 Dateien auf einmal an und kennt keine Ordner.");
  std::lock_guard lk(b.mu);
  EXPECT_EQ(b.questions, 1);
}

TEST_F(Folders, AFailedTransferLeavesTheWholeFilesAndNoPart) {
  makeFile(files, "Teil/a/eins.txt", "eins");
  makeFile(files, "Teil/b/zwei.txt", "zwei");
  fs::create_directories(base::fsPath(files / "Teil/leer"));
  const std::string last = makeFile(files, "Teil/z/drei.bin", std::string(256 * 1024, 'x'));
  {
    std::lock_guard lk(b.mu);
    b.policy = [last](base::Context, const core::Offer&) {
      fs::resize_file(base::fsPath(last), 10);  // shorter than offered: its upload breaks
      return core::Decision{true, false};
    };
  }
  core::Transfer out = send({files / "Teil"}, b.peer());
  EXPECT_EQ(out.State, core::State::Failed);
  EXPECT_NE(only(*b.node).State, core::State::Done);
  // Uploads run side by side: a file under way when the other failed may still end,
  // and is then dropped with its part file.
  EXPECT_TRUE(eventually([&] {
    const auto all = tree(b.saveDir);
    return std::none_of(all.begin(), all.end(), [](const std::string& e) { return e.find(".part") != e.npos; });
  })) << testing::PrintToString(tree(b.saveDir));
  // What came is whole, and where it belongs; the folders that stayed empty went.
  const std::map<std::string, std::string> sent = {{"Teil/a/eins.txt", "eins"}, {"Teil/b/zwei.txt", "zwei"}};
  std::set<std::string> holding;
  for (const std::string& e : tree(b.saveDir)) {
    if (e.starts_with("d ")) continue;
    const std::string path = e.substr(2, e.find(' ', 2) - 2);
    ASSERT_TRUE(sent.contains(path)) << e;
    EXPECT_EQ(e, "f " + path + " " + sent.at(path));
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      holding.insert("d " + path.substr(0, slash) + "/");
  }
  for (const std::string& e : tree(b.saveDir)) {
    if (e.starts_with("d ")) {
      EXPECT_TRUE(holding.contains(e)) << e << " stayed empty";
    }
  }
}

TEST_F(Folders, APathOutOfTheSaveFolderRefusesTheOfferUnasked) {
  // What the sender would never write; its node makes no checks of its own.
  core::LocalFile f = local(makeFile(files, "x.txt", "x"));
  f.Dir = "Fotos/../../aus";
  core::Transfer out = a.node->Send({f}, "", b.peer());
  ASSERT_TRUE(eventually([&] { return finished(*a.node, out.ID); }));
  EXPECT_EQ(find(*a.node, out.ID).Error,
            "Empfänger meldet: Ordnerpfad im Angebot enthält „.“ oder „..“: „Fotos/../../aus“");
  EXPECT_TRUE(entries(b.saveDir).empty());
  std::lock_guard lk(b.mu);
  EXPECT_EQ(b.questions, 0);
}

TEST_F(Folders, ALinkPlantedInTheSaveFolderIsNotFollowed) {
  TempDir elsewhere;
  fs::create_directories(base::fsPath(b.saveDir));
  MAKE_SYMLINK_OR_SKIP(elsewhere.path(), base::joinPath(b.saveDir, "Fotos"));
  makeFile(files, "Fotos/innen/a.txt", "a");
  core::Transfer out = send({files / "Fotos"}, b.peer());
  EXPECT_EQ(out.State, core::State::Done) << out.Error;
  EXPECT_TRUE(entries(elsewhere.path()).empty());
  EXPECT_EQ(tree(base::joinPath(b.saveDir, "Fotos (2)")), (std::vector<std::string>{"d innen/", "f innen/a.txt a"}));
}

TEST(FolderTree, AFolderTurnedIntoALinkIsNotPlacedThrough) {
  TempDir save, elsewhere;
  const std::vector<core::FileInfo> offered = {{"1", "a.txt", 1, "Fotos/innen"}};
  auto made = core::FolderTree::make(save.path(), offered, {});
  ASSERT_TRUE(made) << made.error().text();
  const auto place = made->place("Fotos/innen");
  EXPECT_EQ(place.folder, base::joinPath(save.path(), "Fotos/innen"));
  EXPECT_TRUE(core::checkNoLinks(place.top, place.folder));
  // Someone swaps the folder for a link before the file is placed.
  fs::remove(base::fsPath(place.folder));
  MAKE_SYMLINK_OR_SKIP(elsewhere.path(), place.folder);
  EXPECT_FALSE(core::checkNoLinks(place.top, place.folder));

  auto file = base::File::createUnique(save / ".tarnwick-", ".part", 0600);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("x"));
  auto placer = std::make_shared<core::Placer>();
  placer->add({std::move(*file), place.folder, "a.txt", place.top});
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, placer->drain(true), boost::asio::use_future);
  io.run();
  EXPECT_FALSE(done.get());
  EXPECT_TRUE(entries(elsewhere.path()).empty());
  EXPECT_EQ(entries(save.path()), std::vector<std::string>{"Fotos"});  // no part file either
}

// The longest path must fit below the save folder with room for " (10000)" after the top
// folder's and the file's names: 259 UTF-16 units on Windows, 4095 bytes on Linux.
TEST(FolderTree, PathsMustFitBelowTheSaveFolder) {
  const bool windows = base::kNativePathStyle == base::PathStyle::Windows;
  const size_t most = windows ? 259 : 4095;
  core::Offer o;
  o.Files = {{"1", "a.txt", 1, "Fotos"}};
  const size_t path = std::string("/Fotos/a.txt").size() + 2 * 8;
  const std::string fits(most - path, 's'), over(most - path + 1, 's');
  EXPECT_TRUE(core::checkPathRoom(fits, o));
  auto refused = core::checkPathRoom(over, o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Ein Pfad im Angebot ist zu lang für den Speicherordner des Empfängers: „Fotos/a.txt“");
  // An empty folder needs room for its top folder's number alone.
  core::Offer empty;
  empty.Dirs = {"Fotos/leer"};
  const size_t folderMost = windows ? 247 : 4095;
  const size_t folder = std::string("/Fotos/leer").size() + 8;
  EXPECT_TRUE(core::checkPathRoom(std::string(folderMost - folder, 's'), empty));
  EXPECT_FALSE(core::checkPathRoom(std::string(folderMost - folder + 1, 's'), empty));
  // Files without folders are not this rule's.
  core::Offer flat;
  flat.Files = {{"1", "a.txt", 1}};
  EXPECT_TRUE(core::checkPathRoom(over, flat));
}
