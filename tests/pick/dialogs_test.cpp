// The pickers without a session bus: zenity, kdialog, nothing; and show-in-folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fake_desktop.h"
#include "pick/pick.h"

using base::ErrorKind;
using namespace std::chrono_literals;

namespace {

const std::string kFilesTitle = "Dateien zum Senden wählen";
const std::string kFolderTitle = "Ordner für empfangene Dateien";

// No session bus at all, and only the programs the test puts into bin.
class NoBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus-here"));
    env.set("XDG_RUNTIME_DIR", tmp.path());
    env.set("PATH", bin.path());
  }
  TempDir tmp;
  TempDir bin;
  ScopedEnv env;
};

TEST_F(NoBusTest, NothingAvailableGivesNoDialog) {
  auto files = pick::Files(kFilesTitle);
  ASSERT_FALSE(files);
  EXPECT_TRUE(files.error().is(ErrorKind::NoDialog));
  EXPECT_EQ(files.error().text(), "kein Dateiauswahl-Dialog verfügbar");

  auto folder = pick::Folder(kFolderTitle);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is(ErrorKind::NoDialog));
}

TEST_F(NoBusTest, ZenityFiles) {
  FakeProgram zenity(bin, "zenity", "\n/home/a/Mein Bericht.pdf   \n\n  /home/a/b.txt\n \n");
  FakeProgram kdialog(bin, "kdialog", "/wrong");
  auto got = pick::Files("Titel mit \"Anführung\" und $HOME");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (std::vector<std::string>{"/home/a/Mein Bericht.pdf", "/home/a/b.txt"}));
  EXPECT_EQ(zenity.args(), (std::vector<std::string>{"--file-selection", "--multiple", "--separator=\n",
                                                     "--title=Titel mit \"Anführung\" und $HOME"}));
  EXPECT_FALSE(kdialog.ran());
}

TEST_F(NoBusTest, KdialogFiles) {
  FakeProgram kdialog(bin, "kdialog", "/k/eins  \n\n/k/zwei\n");
  auto got = pick::Files(kFilesTitle);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (std::vector<std::string>{"/k/eins", "/k/zwei"}));
  EXPECT_EQ(kdialog.args(), (std::vector<std::string>{"--getopenfilename", ".", "--multiple", "--separate-output",
                                                      "--title", kFilesTitle}));
}

TEST_F(NoBusTest, Folders) {
  struct Case {
    const char* program;
    std::string output;
    int status;
    std::vector<std::string> wantArgs;
    std::string want;  // empty: "abgebrochen"
  };
  const Case cases[] = {
      {"zenity",
       "\n  /srv/Eingang  \n/srv/other\n",
       0,
       {"--file-selection", "--directory", "--title=" + kFolderTitle},
       "/srv/Eingang"},
      {"kdialog",
       "/home/k/Downloads\n",
       0,
       {"--getexistingdirectory", ".", "--title", kFolderTitle},
       "/home/k/Downloads"},
      {"zenity", " \n\n", 0, {"--file-selection", "--directory", "--title=" + kFolderTitle}, ""},
      {"kdialog", "/home/k/ignored\n", 1, {"--getexistingdirectory", ".", "--title", kFolderTitle}, ""},
  };
  for (const Case& c : cases) {
    TempDir onlyThis;
    ScopedEnv path;
    path.set("PATH", onlyThis.path());
    FakeProgram program(onlyThis, c.program, c.output, c.status);
    auto got = pick::Folder(kFolderTitle);
    EXPECT_EQ(program.args(), c.wantArgs) << c.program;
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.program;
      EXPECT_TRUE(got.error().is(ErrorKind::Cancelled));
    } else {
      ASSERT_TRUE(got) << c.program << ": " << got.error().text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(NoBusTest, ProgramOnlyPrintingBlanksIsCancelled) {
  FakeProgram zenity(bin, "zenity", "   \n\t\n");
  auto got = pick::Files(kFilesTitle);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(ErrorKind::Cancelled));
}

// Open starts xdg-open in the background; its argument shows up in a file.
class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override { env.set("PATH", bin.path()); }

  std::vector<std::string> openAndRecord(const std::string& path) {
    FakeProgram xdgOpen(bin, "xdg-open", "");
    pick::Open(path);
    for (int i = 0; i < 1000 && !xdgOpen.ran(); ++i) std::this_thread::sleep_for(10ms);
    // The recording is complete once the script's printf has ended; wait for a
    // stable non-empty content.
    std::vector<std::string> args;
    for (int i = 0; i < 1000; ++i) {
      args = xdgOpen.args();
      if (!args.empty()) break;
      std::this_thread::sleep_for(10ms);
    }
    return args;
  }

  TempDir bin;
  TempDir tmp;
  ScopedEnv env;
};

TEST_F(OpenTest, FileOpensItsFolder) {
  const std::string dir = tmp / "Empfangen von Anna";
  ::mkdir(dir.c_str(), 0755);
  const std::string file = dir + "/Bericht $(touch pwned).pdf";
  std::ofstream(file) << "x";

  EXPECT_EQ(openAndRecord(file), std::vector<std::string>{dir});
  EXPECT_EQ(openAndRecord(dir), std::vector<std::string>{dir});
  EXPECT_EQ(openAndRecord(tmp / "gibt es nicht.txt"), std::vector<std::string>{tmp / "gibt es nicht.txt"});
  EXPECT_EQ(::access((tmp / "pwned").c_str(), F_OK), -1);
  EXPECT_EQ(::access((bin / "pwned").c_str(), F_OK), -1);
}

TEST_F(OpenTest, LeavesNoChildBehind) {
  FakeProgram xdgOpen(bin, "xdg-open", "");
  pick::Open(tmp.path());
  // The intermediate child has been reaped and the program itself is not ours.
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  for (int i = 0; i < 1000 && !xdgOpen.ran(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(xdgOpen.ran());
}

TEST_F(OpenTest, WithoutXdgOpenNothingHappens) {
  pick::Open(tmp.path());  // must neither hang nor crash
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

}  // namespace
