/*
 * Checks the POSIX side of the file helpers together with the UTF-8 functions. Paths are first
 * handled as plain text, in both styles, without touching the disk; later tests write real files
 * and folders in a TempDir and look at content, modes, links and leftovers. The folder checks
 * decide by owner, group and mode bits whether others can write. The UTF-8 tests cover escaping
 * that can be undone, trimming and comparing without case.
 */
#include "base/atomicfile.h"
#include "base/env.h"
#include "base/file.h"
#include "base/path.h"
#include "base/privatedir.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/utf8.h"
#include "support/tempdir.h"

TEST(FileUtil, CleanPath) {
  struct Case {
    const char* in;
    const char* want;
  };
  // An absolute path cannot climb above its root, so "/../.." is "/", while a relative one keeps
  // what is left over: in "a/../.." the first ".." removes a and the second stays. Trailing and
  // doubled slashes go, and an empty result becomes ".".
  for (const Case& c :
       {Case{"", "."}, Case{"/", "/"}, Case{"/home/u/./a.txt", "/home/u/a.txt"}, Case{"/home/u/../v//b/", "/home/v/b"},
        Case{"/../..", "/"}, Case{"a/../..", ".."}, Case{"a/b/../../c", "c"}, Case{"./", "."}}) {
    EXPECT_EQ(base::cleanPath(c.in), c.want) << c.in;
  }
}

TEST(FileUtil, WindowsPathsClean) {
  struct Case {
    const char* in;
    const char* want;
  };
  // What counts as the root decides where ".." stops. "c:\a\..\..\b" ends at c:\, but "C:a" is
  // relative to the drive's current folder, so its extra ".." stays. For a network path, server
  // and share together are the root.
  for (const Case& c : {Case{"", "."}, Case{"C:\\", "C:\\"}, Case{"C:/Users/a/./b.txt", "C:\\Users\\a\\b.txt"},
                        Case{"c:\\a\\..\\..\\b", "c:\\b"}, Case{"C:a\\..\\..\\b", "C:..\\b"},
                        Case{"\\\\srv\\teil\\x\\..\\..", "\\\\srv\\teil\\"}, Case{"\\\\srv\\teil", "\\\\srv\\teil\\"},
                        Case{"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b"}, Case{"\\a//b\\", "\\a\\b"},
                        Case{"a\\b/../c", "a\\c"}, Case{"Ordner\\Grüße ✓.txt", "Ordner\\Grüße ✓.txt"}}) {
    EXPECT_EQ(base::cleanPath(c.in, base::PathStyle::Windows), c.want) << c.in;
  }
}

TEST(FileUtil, FolderAndLastElementByStyle) {
  using base::PathStyle;
  struct Case {
    PathStyle style;
    const char* in;
    const char* folder;
    const char* last;
  };
  // A trailing separator counts for the folder but not for the last element: "/a/b/" gives "/a/b"
  // and "b", so joining the two does not give back the path. On Windows a root comes back with a
  // backslash ("C:/Datei.txt" gives "C:\"), while the mixed separators in "D:\x/y\" are left as
  // they are.
  for (const Case& c :
       {Case{PathStyle::Posix, "/home/u/a.txt", "/home/u", "a.txt"}, Case{PathStyle::Posix, "/a", "/", "a"},
        Case{PathStyle::Posix, "a", ".", "a"}, Case{PathStyle::Posix, "/", "/", "/"},
        Case{PathStyle::Posix, "", ".", "."}, Case{PathStyle::Posix, "/a/b/", "/a/b", "b"},
        // A backslash is part of a POSIX name.
        Case{PathStyle::Posix, "/x/a\\b", "/x", "a\\b"},
        Case{PathStyle::Windows, "C:\\Users\\Jörg\\Datei.txt", "C:\\Users\\Jörg", "Datei.txt"},
        Case{PathStyle::Windows, "C:\\Datei.txt", "C:\\", "Datei.txt"},
        Case{PathStyle::Windows, "C:/Datei.txt", "C:\\", "Datei.txt"},
        Case{PathStyle::Windows, "C:Datei.txt", "C:", "Datei.txt"}, Case{PathStyle::Windows, "C:\\", "C:\\", "C:\\"},
        Case{PathStyle::Windows, "\\\\srv\\teil\\a.txt", "\\\\srv\\teil\\", "a.txt"},
        Case{PathStyle::Windows, "D:\\x/y\\", "D:\\x/y", "y"}, Case{PathStyle::Windows, "a.txt", ".", "a.txt"}}) {
    EXPECT_EQ(base::folderOf(c.in, c.style), c.folder) << c.in;
    EXPECT_EQ(base::lastElement(c.in, c.style), c.last) << c.in;
  }
  EXPECT_EQ(base::joinPath("C:\\Users\\a", "Downloads/Tarnwick", PathStyle::Windows),
            "C:\\Users\\a\\Downloads\\Tarnwick");
  EXPECT_EQ(base::joinPath("/home/a", "Downloads", PathStyle::Posix), "/home/a/Downloads");
}

// Paths are UTF-8 text; std::filesystem gets them as such on every system.
TEST(FileUtil, FsPathKeepsUtf8) {
  // The four escaped bytes are the UTF-8 form of U+1F4C1, which the char8_t comparison below
  // spells out.
  const std::string name = "Grüße \xF0\x9F\x93\x81.txt";
  EXPECT_EQ(base::pathText(base::fsPath(name)), name);
  EXPECT_TRUE(base::fsPath(name).u8string() == std::u8string(u8"Grüße \U0001F4C1.txt"));
}

TEST(FileUtil, EnvVarTellsUnsetFromEmpty) {
  ASSERT_EQ(setenv("TARNWICK_TEST_VAR", "", 1), 0);
  // Set but empty is an optional that holds "", unlike the nullopt after unsetenv.
  EXPECT_EQ(base::envVar("TARNWICK_TEST_VAR"), std::optional<std::string>(""));
  ASSERT_EQ(setenv("TARNWICK_TEST_VAR", "Wert ä", 1), 0);
  EXPECT_EQ(base::envVar("TARNWICK_TEST_VAR"), std::optional<std::string>("Wert ä"));
  ASSERT_EQ(unsetenv("TARNWICK_TEST_VAR"), 0);
  EXPECT_EQ(base::envVar("TARNWICK_TEST_VAR"), std::nullopt);
}

TEST(FileUtil, AbsolutePathJoinsWorkingDirectory) {
  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  auto p = base::absolutePath("sub/../a.txt");
  auto q = base::absolutePath("/x/./y");
  // The working directory belongs to the whole process, so it is restored before p is checked; a
  // failed assertion would otherwise leave later tests in a deleted folder.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_TRUE(p);
  char real[4096];
  // The temporary folder may be reached through a link, while the working directory is reported
  // with links resolved, so the expected path is resolved too. "sub" does not exist: ".." is
  // worked out in the text alone.
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(*p, std::string(real) + "/a.txt");
  EXPECT_EQ(*q, "/x/y");
}

TEST(FileUtil, WriteFileAtomicReplacesWholeFileWithPermissions) {
  TempDir dir;
  const std::string path = dir / "f.json";
  ASSERT_TRUE(base::writeFileAtomic(path, "old", 0644));
  // The second write brings its own mode: 0600 replaces the 0644 of the file that was there.
  ASSERT_TRUE(base::writeFileAtomic(path, "new content", 0600));
  EXPECT_EQ(*base::readFile(path), "new content");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(stat((path + ".tmp").c_str(), &st), 0);

  // Writing into a missing folder fails and reports the system's error.
  auto bad = base::writeFileAtomic(dir / "missing/f", "x", 0600);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().text().empty());
}

// A link planted where the temporary file used to go ("f.json.tmp") is never written through.
TEST(FileUtil, WriteFileAtomicFollowsNoPlantedLink) {
  TempDir dir, elsewhere;
  const std::string victim = elsewhere / "opfer";
  ASSERT_TRUE(base::writeFileAtomic(victim, "unberührt", 0600));
  const std::string path = dir / "f.json";
  // The link leads out of the folder to the victim; writing to this name would change a file
  // elsewhere.
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_TRUE(base::writeFileAtomic(path, "neu", 0600));
  EXPECT_EQ(*base::readFile(path), "neu");
  EXPECT_EQ(*base::readFile(victim), "unberührt");
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report the victim's regular file.
  ASSERT_EQ(lstat((path + ".tmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(FileUtil, CreateFileAtomicNeverReplaces) {
  TempDir dir;
  const std::string path = dir / "identity.pem";
  // The result has two layers: an error when creating failed, otherwise whether this call made the
  // file. A name already taken is therefore a success holding false, and the old content stays.
  auto first = base::createFileAtomic(path, "erster", 0600);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(*first);
  auto second = base::createFileAtomic(path, "zweiter", 0600);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_FALSE(*second);
  EXPECT_EQ(*base::readFile(path), "erster");
  // A dangling link counts as something there: it is not written through either.
  const std::string link = dir / "link.pem";
  ASSERT_EQ(symlink((dir / "nirgends").c_str(), link.c_str()), 0);
  auto third = base::createFileAtomic(link, "x", 0600);
  ASSERT_TRUE(third);
  EXPECT_FALSE(*third);
  EXPECT_FALSE(std::filesystem::exists(dir / "nirgends"));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  // identity.pem and the dangling link; the iterator lists a link even if its target is missing.
  EXPECT_EQ(files, 2u);  // no temporary file left
}

TEST(FileUtil, ReadFileTellsMissingApart) {
  TempDir dir;
  auto missing = base::readFile(dir / "fehlt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(base::ErrorKind::Missing));
  // Reading a folder fails too, but not as Missing, so callers can tell "not there yet" from a
  // real failure.
  auto folder = base::readFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().is(base::ErrorKind::Missing));
}

TEST(FileUtil, PrivateDirs) {
  TempDir root;
  // A group other than the user's own; nogroup exists on every Debian system.
  const struct group* other = getgrnam("nogroup");
  ASSERT_NE(other, nullptr);
  // Copied at once, because getgrnam returns static storage that a later lookup may overwrite.
  const gid_t otherGid = other->gr_gid;
  struct Case {
    const char* name;
    mode_t mode;
    bool ok;
    bool foreignGroup = false;
  };
  // Write access for others decides, reading does not: 0755 passes, and so does 0750 with a
  // foreign group, but 0770 with that group fails. The sticky bit in 01777 does not help, nor does
  // 0702, where others may write but not read.
  for (const Case& c : {Case{"privat", 0700, true}, Case{"lesbar", 0755, true}, Case{"gruppe", 0770, false, true},
                        Case{"gruppe-lesbar", 0750, true, true}, Case{"alle", 0777, false},
                        Case{"tmp-artig", 01777, false}, Case{"andere", 0702, false}}) {
    const std::string dir = root / c.name;
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    if (c.foreignGroup) {
      // The user ID -1 leaves the owner as it is, so only the group changes. Without root this
      // works only for a group the user belongs to.
      ASSERT_EQ(chown(dir.c_str(), static_cast<uid_t>(-1), otherGid), 0) << c.name;
    }
    // A separate chmod, because the umask would cut bits such as 0777 out of mkdir's mode.
    ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
    auto st = base::checkPrivateDir(dir);
    EXPECT_EQ(bool(st), c.ok) << c.name;
    if (!c.ok && !st) {
      EXPECT_EQ(st.error().text(), dir + " ist auch für andere beschreibbar");
    }
  }
  // A folder that does not exist yet is accepted.
  EXPECT_TRUE(base::checkPrivateDir(root / "fehlt"));

  // Where the user's primary group is the user alone (umask 002 systems), a folder
  // writable by that group is still private.
  if (base::isPrivateGroup(getegid())) {
    const std::string own = root / "eigene-gruppe";
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(chmod(own.c_str(), 0775), 0);
    EXPECT_TRUE(base::checkPrivateDir(own));
  }

  // Skipped only here, so that the checks above still run without root.
  if (geteuid() != 0) GTEST_SKIP() << "skipped: giving a folder to another user needs root";
  const std::string foreign = root / "fremd";
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  auto st = base::checkPrivateDir(foreign);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), foreign + " gehört einem anderen Benutzer");
}

TEST(Utf8, InvalidBytesEscapeAndComeBack) {
  // U+FDD0, a code point that Unicode reserves as a noncharacter, so ordinary text does not
  // contain it.
  const std::string mark = "\xEF\xB7\x90";
  struct Case {
    std::string in;
    std::string escaped;
  };
  // Each invalid byte becomes the mark and two upper-case hex digits. The mark itself is escaped
  // as well; otherwise a text that already holds the mark and "41" would come back as "A".
  // Overlong forms (C0 AF) and encoded surrogates (ED A0 80) count as invalid byte by byte.
  const Case cases[] = {
      {"", ""},
      {"plain ä 🙂", "plain ä 🙂"},
      {"j\xF6rg", "j" + mark + "F6rg"},
      {"\xC3", mark + "C3"},
      {"\xC0\xAF", mark + "C0" + mark + "AF"},
      {"\xED\xA0\x80", mark + "ED" + mark + "A0" + mark + "80"},
      {mark, mark + "EF" + mark + "B7" + mark + "90"},
      {mark + "41", mark + "EF" + mark + "B7" + mark + "9041"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::escapeInvalidUtf8(c.in), c.escaped) << ::testing::PrintToString(c.in);
    EXPECT_EQ(base::unescapeInvalidUtf8(c.escaped), c.in) << ::testing::PrintToString(c.in);
  }
  // A mark without two upper-case hex digits after it is ordinary text.
  for (const std::string& text : {mark, mark + "4", mark + "zz", mark + "4a"}) {
    EXPECT_EQ(base::unescapeInvalidUtf8(text), text);
  }
}

TEST(Utf8, SpaceFoldAndInvalidBytes) {
  EXPECT_EQ(base::trimSpace("\u00a0\t x y\u2003\n"), "x y");
  // The literal is split because "\xffb" would be read as one longer hex escape.
  EXPECT_EQ(base::decodeUtf8("a\xff"
                             "b"),
            std::u32string(U"a\uFFFDb"));
  // Three letters and one stray byte, which counts as a code point of its own.
  EXPECT_EQ(base::codePointCount("äöü\xc3"), 4u);
  EXPECT_TRUE(base::equalFold("Anna", "aNNA"));
  EXPECT_TRUE(base::equalFold("Ärger", "ärger"));
  // Folding goes letter by letter, so "ß" does not match "ss".
  EXPECT_FALSE(base::equalFold("straße", "strasse"));
  EXPECT_FALSE(base::equalFold("anna", "anne"));
  EXPECT_EQ(base::toLower("ÄBC"), "äbc");
}
