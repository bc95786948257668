/*
 * Checks the path helpers and the atomic file write against a real temporary folder, and the UTF-8
 * helpers against literal strings. The working-directory test changes state of the whole process
 * and must put it back.
 */
#include "base/fileutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/utf8.h"
#include "support/tempdir.h"

TEST(FileUtil, CleanPath) {
  struct Case {
    const char* in;
    const char* want;
  };
  // At the root ".." has nothing to drop, so "/../.." gives "/"; in a relative path the surplus
  // stays, so "a/../.." gives "..".
  for (const Case& c : {Case{"", "."}, Case{"/", "/"}, Case{"/home/u/./a.txt", "/home/u/a.txt"},
                        Case{"/home/u/../v//b/", "/home/v/b"}, Case{"/../..", "/"}, Case{"a/../..", ".."},
                        Case{"a/b/../../c", "c"}, Case{"./", "."}}) {
    EXPECT_EQ(base::cleanPath(c.in), c.want) << c.in;
  }
}

TEST(FileUtil, AbsolutePathJoinsWorkingDirectory) {
  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  auto p = base::absolutePath("sub/../a.txt");
  auto q = base::absolutePath("/x/./y");
  // Going back comes before the check of p, so a failed check can't leave later tests in the
  // temporary folder.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_TRUE(p);
  char real[4096];
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(*p, std::string(real) + "/a.txt");
  EXPECT_EQ(*q, "/x/y");
}

TEST(FileUtil, WriteFileAtomicReplacesWholeFileWithPermissions) {
  TempDir dir;
  const std::string path = dir / "f.json";
  ASSERT_TRUE(base::writeFileAtomic(path, "old", 0644));
  ASSERT_TRUE(base::writeFileAtomic(path, "new content", 0600));
  EXPECT_EQ(*base::readFile(path), "new content");
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(stat((path + ".tmp").c_str(), &st), 0);

  // Writing into a missing folder fails and reports the system's error.
  auto bad = base::writeFileAtomic(dir / "missing/f", "x", 0600);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().text().empty());
}

TEST(Utf8, SpaceFoldAndInvalidBytes) {
  EXPECT_EQ(base::trimSpace("\u00a0\t x y\u2003\n"), "x y");
  EXPECT_EQ(base::decodeUtf8("a\xff" "b"), std::u32string(U"a\uFFFDb"));
  // Three letters plus one stray lead byte, which counts as a code point of its own: 3 + 1 = 4.
  EXPECT_EQ(base::codePointCount("äöü\xc3"), 4u);
  EXPECT_TRUE(base::equalFold("Anna", "aNNA"));
  EXPECT_TRUE(base::equalFold("Ärger", "ärger"));
  // Folding doesn't expand "ß" to "ss".
  EXPECT_FALSE(base::equalFold("straße", "strasse"));
  EXPECT_FALSE(base::equalFold("anna", "anne"));
  EXPECT_EQ(base::toLower("ÄBC"), "äbc");
}
