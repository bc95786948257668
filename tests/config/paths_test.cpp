/*
 * Checks where the program puts its data folder, its received files and its default name on Linux.
 * Functions ending in "For" take their surroundings as arguments and run on tables or temporary
 * folders; the others read HOME, XDG_CONFIG_HOME or TMPDIR, which the tests set first. Those
 * variables belong to the whole process, so the order of setting and clearing them inside a test
 * matters. The data folder cases work on real folders, because the outcome depends on modes,
 * marker files and what already exists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/atomicfile.h"
#include "base/path.h"
#include "config/settings.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// A path that does not exist gives false rather than an exception, so the tests can also use this
// to show that a folder was not made.
bool isDir(const std::string& p) { return fs::is_directory(p); }

// A failed ASSERT here leaves only this helper; the calling test carries on, with the failure
// recorded.
void touch(const std::string& path) { ASSERT_TRUE(base::writeFileAtomic(path, "x", 0600)); }

}  // namespace

TEST(DataDir, PortableFolderBesideWritableExecutable) {
  TempDir root;
  const std::string exe = root / "app/Tarnwick";
  fs::create_directories(root / "app");
  // The executable itself does not exist here: only the folder it would lie in decides.
  EXPECT_EQ(config::dataDirFor(exe, root / "config"), root / "app/Tarnwick-Daten");
  EXPECT_TRUE(isDir(root / "app/Tarnwick-Daten"));
  struct stat st {};
  ASSERT_EQ(stat((root / "app/Tarnwick-Daten").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The write probe leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(root / "app/Tarnwick-Daten"));
}

// The marker file beside the executable makes the difference. With it, the portable folder must
// not even be created, although the place is writable.
TEST(DataDir, InstalledCopyKeepsItsDataInTheConfigFolder) {
  struct Case {
    const char* what;
    bool marker;
    const char* want;
  };
  for (const Case& c : {Case{"portable", false, "app/Tarnwick-Daten"}, Case{"installed", true, "config/Tarnwick"}}) {
    TempDir root;
    fs::create_directories(root / "app");
    if (c.marker) touch(root / "app/Tarnwick-installiert.txt");
    EXPECT_EQ(config::dataDirFor(root / "app/Tarnwick", root / "config"), root / c.want) << c.what;
    EXPECT_EQ(isDir(root / "app/Tarnwick-Daten"), !c.marker) << c.what;
  }
}

TEST(DataDir, PortableFolderOthersMayWriteGivesWayToConfigFolder) {
  // 0775 with a group of its own is the user's (umask 002 systems); the others are not.
  struct Case {
    const char* what;
    mode_t mode;
    bool portable;
  };
  // Mode 01733 lets others create files in the folder. The sticky bit only keeps them from
  // removing files that are not theirs, so it does not make the folder private.
  for (const Case& c : {Case{"owner only", 0700, true}, Case{"others may write", 0777, false},
                        Case{"others may write, sticky", 01733, false}}) {
    TempDir root;
    fs::create_directories(root / "app/Tarnwick-Daten");
    touch(root / "app/Tarnwick-Daten/identity.pem");
    // The mode is set with chmod because the umask would take bits away from a mode given at
    // creation. It comes after touch(), so the folder already holds a file when dataDirFor()
    // judges it.
    ASSERT_EQ(chmod((root / "app/Tarnwick-Daten").c_str(), c.mode), 0);
    const std::string want = c.portable ? root / "app/Tarnwick-Daten" : root / "config/Tarnwick";
    EXPECT_EQ(config::dataDirFor(root / "app/Tarnwick", root / "config"), want) << c.what;
    // The refused folder is left as it is: it is still the user's to clean up.
    EXPECT_TRUE(fs::exists(root / "app/Tarnwick-Daten/identity.pem")) << c.what;
  }
}

// The old folder is taken over by giving it the new name, so its contents move along and the old
// name disappears. Without a configuration folder the result can only be the portable one.
TEST(DataDir, LegacyPortableFolderIsAdopted) {
  TempDir root;
  fs::create_directories(root / "app/Brisken-Daten");
  touch(root / "app/Brisken-Daten/settings.json");
  EXPECT_EQ(config::dataDirFor(root / "app/Tarnwick", std::nullopt), root / "app/Tarnwick-Daten");
  EXPECT_TRUE(fs::exists(root / "app/Tarnwick-Daten/settings.json"));
  EXPECT_FALSE(fs::exists(root / "app/Brisken-Daten"));

  // With both present the legacy folder is left alone.
  fs::create_directories(root / "app/Brisken-Daten");
  EXPECT_EQ(config::dataDirFor(root / "app/Tarnwick", std::nullopt), root / "app/Tarnwick-Daten");
  EXPECT_TRUE(fs::exists(root / "app/Brisken-Daten"));
}

TEST(DataDir, ConfigFolderWhenExecutableFolderIsNotWritable) {
  TempDir root;
  // A file where the portable folder would go makes the probe fail, even for root.
  fs::create_directories(root / "app");
  touch(root / "app/Tarnwick-Daten");
  fs::create_directories(root / "config/Brisken");
  touch(root / "config/Brisken/identity.pem");
  // The old name is taken over in the configuration folder as well: Brisken becomes Tarnwick
  // there, with the identity file in it.
  EXPECT_EQ(config::dataDirFor(root / "app/Tarnwick", root / "config"), root / "config/Tarnwick");
  EXPECT_TRUE(fs::exists(root / "config/Tarnwick/identity.pem"));

  // No executable path and no configuration folder: the temporary folder.
  setenv("TMPDIR", root.path().c_str(), 1);
  EXPECT_EQ(config::dataDirFor(std::nullopt, std::nullopt), root / "Tarnwick");
  unsetenv("TMPDIR");
  EXPECT_FALSE(isDir(root / "Tarnwick"));  // not created here
}

// An absolute XDG_CONFIG_HOME wins over HOME. A relative one gives no folder at all, even though
// HOME is set at that point; only an unset variable leads to HOME/.config.
TEST(DataDir, UserConfigDirRules) {
  TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", "/etc/xdg-test", 1);
  EXPECT_EQ(config::userConfigDir(), "/etc/xdg-test");
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  EXPECT_EQ(config::userConfigDir(), std::nullopt);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(config::userConfigDir(), home / ".config");
  unsetenv("HOME");
  EXPECT_EQ(config::userConfigDir(), std::nullopt);
  // With HOME gone there is neither a download folder nor a home to build one from, so the
  // temporary folder is what remains.
  EXPECT_EQ(config::DefaultSaveDir(), base::joinPath(config::tempDir(), "Tarnwick"));
}

// A known download folder is used under its own, possibly translated name. With only the home
// folder known, "Downloads" is added to it, while the temporary folder directly gets the program's
// subfolder.
TEST(DefaultSaveDir, DownloadsThenHomeThenTemp) {
  EXPECT_EQ(config::saveDirFor("/home/u/Téléchargements", "/home/u", "/tmp"), "/home/u/Téléchargements/Tarnwick");
  EXPECT_EQ(config::saveDirFor(std::nullopt, "/home/u", "/tmp"), "/home/u/Downloads/Tarnwick");
  EXPECT_EQ(config::saveDirFor(std::nullopt, std::nullopt, "/var/tmp"), "/var/tmp/Tarnwick");
}

TEST(ReceiveDir, NeverTheProgramsOwnFolder) {
  using base::PathStyle;
  struct Case {
    const char* what;
    std::string save;
    std::vector<std::string> programDirs;
    PathStyle style;
    std::string want;
    bool moved;
  };
  const std::vector<Case> cases = {
      {"other folder",
       R"(C:\Users\u\Downloads\Tarnwick)",
       {R"(C:\Programme\Tarnwick)"},
       PathStyle::Windows,
       R"(C:\Users\u\Downloads\Tarnwick)",
       false},
      {"same folder",
       R"(C:\Users\u\Downloads\Tarnwick)",
       {R"(C:\Users\u\Downloads\Tarnwick)"},
       PathStyle::Windows,
       R"(C:\Users\u\Downloads\Tarnwick\Empfangen)",
       true},
      {"other case, slashes, trailing separator",
       "c:/users/U/downloads/TARNWICK/",
       {R"(C:\Users\u\Downloads\Tarnwick)"},
       PathStyle::Windows,
       R"(c:\users\U\downloads\TARNWICK\Empfangen)",
       true},
      {"dot elements",
       R"(C:\Users\u\Downloads\x\..\Tarnwick\.)",
       {R"(C:\Users\u\Downloads\Tarnwick)"},
       PathStyle::Windows,
       R"(C:\Users\u\Downloads\Tarnwick\Empfangen)",
       true},
      {"second of two program folders",
       R"(D:\T)",
       {R"(C:\T)", R"(d:\t)"},
       PathStyle::Windows,
       R"(D:\T\Empfangen)",
       true},
      {"subfolder of the program's is fine",
       R"(C:\T\Empfangen)",
       {R"(C:\T)"},
       PathStyle::Windows,
       R"(C:\T\Empfangen)",
       false},
      {"posix: same folder", "/opt/tarnwick/", {"/opt/tarnwick"}, PathStyle::Posix, "/opt/tarnwick/Empfangen", true},
      {"posix: case counts", "/opt/Tarnwick", {"/opt/tarnwick"}, PathStyle::Posix, "/opt/Tarnwick", false},
      {"no program folder known", "/x", {}, PathStyle::Posix, "/x", false},
  };
  for (const Case& c : cases) {
    const config::ReceiveDir got = config::receiveDirFor(c.save, c.programDirs, c.style);
    EXPECT_EQ(got.path, c.want) << c.what;
    EXPECT_EQ(got.moved, c.moved) << c.what;
  }

  // Another spelling of the same folder on disk (a link) is the same folder.
  TempDir root;
  fs::create_directories(root / "app");
  fs::create_directory_symlink(root / "app", root / "link");
  // The texts differ, so only a look at the disk can tell that both are one folder. The result
  // keeps the spelling the user chose.
  const config::ReceiveDir linked = config::receiveDirFor(root / "link", {root / "app"});
  EXPECT_TRUE(linked.moved);
  EXPECT_EQ(linked.path, root / "link/Empfangen");
}

// The host loses its domain and the user everything up to the last slash or backslash. Without a
// user the host stands alone. Without a host the fallback is taken even if the user is known;
// ".local" counts as such, since nothing is left before the dot.
TEST(DefaultName, HostAndUser) {
  struct Case {
    const char* host;
    const char* user;
    const char* want;
  };
  for (const Case& c :
       {Case{"anna-pc.local", "Anna", "Anna (anna-pc)"}, Case{"anna-pc", "", "anna-pc"},
        Case{"box", "DOMAIN\\bob", "bob (box)"}, Case{"box", "a/b/carl", "carl (box)"},
        Case{"", "Anna", "Tarnwick-linux"}, Case{"", "", "Tarnwick-linux"}, Case{".local", "Anna", "Tarnwick-linux"}}) {
    EXPECT_EQ(config::defaultNameFor(c.host, c.user, "Tarnwick-linux"), c.want) << c.host << "/" << c.user;
  }
  EXPECT_FALSE(config::DefaultName().empty());
}

TEST(XdgDownload, UserDirsLines) {
  TempDir home;
  fs::create_directories(home / ".config");
  unsetenv("XDG_CONFIG_HOME");
  struct Case {
    const char* what;
    std::string file;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"quoted with $HOME", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", home / "Téléchargements"},
      {"relative skipped, later line used",
       "# comment\nXDG_DOWNLOAD_DIR=\"Downloads\"\n  XDG_DOWNLOAD_DIR=\"/data/dl\"  \n", "/data/dl"},
      {"empty value", "XDG_DOWNLOAD_DIR=\"\"\n", std::nullopt},
      {"other keys only", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", std::nullopt},
      {"no line feed at end", "XDG_DOWNLOAD_DIR=/abs", "/abs"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(base::writeFileAtomic(home / ".config/user-dirs.dirs", c.file, 0600));
    // HOME has not been pointed at this folder yet, so "$HOME" in the file must be replaced by the
    // argument and not by the environment variable.
    EXPECT_EQ(config::xdgDownload(home.path()), c.want) << c.what;
  }
  setenv("HOME", home.path().c_str(), 1);
  // Relies on the file left by the last row of the table, which names /abs.
  EXPECT_EQ(config::DefaultSaveDir(), "/abs/Tarnwick");

  // XDG_CONFIG_HOME, also a relative one, names the folder of the file.
  TempDir other;
  ASSERT_TRUE(base::writeFileAtomic(other / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads2\"", 0600));
  setenv("XDG_CONFIG_HOME", other.path().c_str(), 1);
  EXPECT_EQ(config::xdgDownload(home.path()), home / "Downloads2");
  unsetenv("XDG_CONFIG_HOME");
  // The variable is cleared first, so the lookup is back at .config and finds no file there.
  fs::remove(home / ".config/user-dirs.dirs");
  EXPECT_EQ(config::xdgDownload(home.path()), std::nullopt);
}
