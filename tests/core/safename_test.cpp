#include "core/safename.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "base/atomicfile.h"
#include "base/file.h"
#include "base/path.h"
#include "base/utf8.h"
#include "support/symlink.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

TEST(SafeName, Table) {
  const std::string longStem(300, 'x');
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"../../etc/passwd", "passwd"},
      {"..\\..\\Windows\\win.ini", "win.ini"},
      {"report\tfinal?", "reportfinal"},
      {"a<b>c:d\"e|f*g\x7fh", "abcdefgh"},
      {".bashrc", "bashrc"},
      {"...", "Datei"},
      {"  .  ", "Datei"},
      {"", "Datei"},
      {"dir/", "Datei"},
      {"\u00a0 Bericht.pdf. \u2003", "Bericht.pdf"},
      {"bad\xff"
       "byte.txt",
       "bad\uFFFDbyte.txt"},
      {longStem.substr(0, 295) + ".jpeg", longStem.substr(0, 175) + ".jpeg"},
      {longStem.substr(0, 279) + "." + std::string(20, 'e'), longStem.substr(0, 180)},
      {std::string(200, 'a') + ".12345678901", std::string(168, 'a') + ".12345678901"},
      {std::string(200, 'a') + ".123456789012", std::string(180, 'a')},
      // A cut leaves no blank at the end; a device name found after it keeps within the limit.
      {std::string(179, 'a') + " b", std::string(179, 'a')},
      {"COM1" + std::string(200, ' ') + "x", "_COM1"},
      {"CON." + std::string(200, 'e'), "_CON." + std::string(175, 'e')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::SafeName(c.in), c.want) << c.in;
    EXPECT_EQ(core::SafeName(c.want), c.want) << c.in;  // a safe name stays as it is
  }

  // Cutting counts code points, not bytes.
  std::string umlauts;
  for (int i = 0; i < 250; ++i) umlauts += "ä";
  EXPECT_EQ(base::codePointCount(core::SafeName(umlauts)), 180u);
}

// Windows takes a name for a device when the part before the first dot, without
// trailing blanks and dots, is a device name. Each safe name must be an ordinary file
// there: it can be written and read back (under Wine too).
TEST(SafeName, DeviceNamesBecomeFiles) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"con.txt", "_con.txt"},
      {"Con.TXT", "_Con.TXT"},
      {"NUL", "_NUL"},
      {"lpt3.doc", "_lpt3.doc"},
      {"con.tar.gz", "_con.tar.gz"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"aux.tar.gz", "_aux.tar.gz"},
      {"con.x.y", "_con.x.y"},
      {"nul .txt", "_nul .txt"},
      {"PRN..txt", "_PRN..txt"},
      {"COM0", "_COM0"},
      {"COM5", "_COM5"},
      {"com9.log", "_com9.log"},
      {"LPT0.txt", "_LPT0.txt"},
      {"lpt9", "_lpt9"},
      {"COM\u00b9.txt", "_COM\u00b9.txt"},
      {"lpt\u00b2", "_lpt\u00b2"},
      {"Com\u00b3.a.b", "_Com\u00b3.a.b"},
      {"CONIN$", "_CONIN$"},
      {"conout$.log", "_conout$.log"},
      // Not devices: another word, a number past 9, no number, a different superscript.
      {"COM10", "COM10"},
      {"CONX.txt", "CONX.txt"},
      {"xnul.txt", "xnul.txt"},
      {"COM", "COM"},
      {"COM\u2074", "COM\u2074"},
      {"my con.txt", "my con.txt"},
      {"report.con", "report.con"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string safe = core::SafeName(c.in);
    EXPECT_EQ(safe, c.want) << c.in;
    const std::string path = dir / safe;
    ASSERT_TRUE(base::writeFileAtomic(path, c.in, 0600)) << safe;
    EXPECT_EQ(base::readFile(path).value_or(""), c.in) << safe;
    EXPECT_TRUE(fs::is_regular_file(base::fsPath(path))) << safe;
  }
}

// A search in which every name is taken ends with an error instead of running for ever
// on a node thread. On Windows a device name is such a case (every "nul.tar (n).gz" is
// the device); elsewhere a folder full of copies.
TEST(UniquePath, SearchIsBounded) {
  TempDir dir;
#ifdef _WIN32
  const std::string name = "nul.tar.gz";
#else
  const std::string name = "a.txt";
  ASSERT_TRUE(base::writeFileAtomic(dir / name, "", 0600));
  for (unsigned n = 2; n <= core::kMaxNumberedName; ++n) {
    const std::string copy = dir / ("a (" + std::to_string(n) + ").txt");
    std::FILE* f = std::fopen(copy.c_str(), "w");
    ASSERT_NE(f, nullptr) << copy;
    std::fclose(f);
  }
#endif
  auto p = core::UniquePath(dir.path(), name);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "kein freier Dateiname für „" + name + "“ im Speicherordner");
  ASSERT_TRUE(base::writeFileAtomic(dir / "part", "data", 0600));
  EXPECT_FALSE(core::placeFile(dir / "part", dir.path(), name));
  EXPECT_TRUE(fs::exists(dir / "part"));
}

TEST(UniquePath, Numbering) {
  TempDir dir;
  auto touch = [&](const std::string& name) { ASSERT_TRUE(base::writeFileAtomic(dir / name, "", 0600)); };
  EXPECT_EQ(systemPath(core::UniquePath(dir.path(), "report.pdf").value()), systemPath(dir / "report.pdf"));
  touch("report.pdf");
  touch("report (2).pdf");
  EXPECT_EQ(systemPath(core::UniquePath(dir.path(), "report.pdf").value()), systemPath(dir / "report (3).pdf"));
  touch("README");
  EXPECT_EQ(systemPath(core::UniquePath(dir.path(), "README").value()), systemPath(dir / "README (2)"));
  touch("archive.tar.gz");
  EXPECT_EQ(systemPath(core::UniquePath(dir.path(), "archive.tar.gz").value()), systemPath(dir / "archive.tar (2).gz"));
  // A dangling link counts as taken.
  MAKE_SYMLINK_OR_SKIP("/nonexistent/target", dir / "link.txt");
  EXPECT_EQ(systemPath(core::UniquePath(dir.path(), "link.txt").value()), systemPath(dir / "link (2).txt"));
}

TEST(UniquePath, NameTooLongEndsWithSystemError) {
#ifdef _WIN32
  GTEST_SKIP() << "skipped: Windows says a name is too long only when the file is made";
#endif
  TempDir dir;
  std::string name;
  for (int i = 0; i < 180; ++i) name += "ü";  // 360 bytes: more than one name may hold
  auto p = core::UniquePath(dir.path(), name);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), base::systemError(ENAMETOOLONG).text());

  ASSERT_TRUE(base::writeFileAtomic(dir / "part", "data", 0600));
  auto placed = core::placeFile(dir / "part", dir.path(), name);
  ASSERT_FALSE(placed);
  EXPECT_TRUE(fs::exists(dir / "part"));
}

TEST(PlaceFile, NeverReplacesAndEveryConcurrentFileLands) {
  TempDir dir;
  ASSERT_TRUE(base::writeFileAtomic(dir / "a.txt", "original", 0600));
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  std::mutex mu;
  std::set<std::string> placed;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string content = std::to_string(t) + "/" + std::to_string(i);
        const std::string tmp = dir / (".tarnwick-" + std::to_string(t) + "-" + std::to_string(i) + ".part");
        if (!base::writeFileAtomic(tmp, content, 0600)) {
          ++failures;
          continue;
        }
        auto path = core::placeFile(tmp, dir.path(), "a.txt");
        if (!path || base::readFile(*path).value_or("") != content) {
          ++failures;
          continue;
        }
        std::lock_guard lk(mu);
        placed.insert(*path);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(placed.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(base::readFile(dir / "a.txt").value(), "original");
  // Only the placed files remain: no temporary file is left behind.
  size_t files = 0;
  for (auto& e : fs::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos);
  }
  EXPECT_EQ(files, placed.size() + 1);
}

TEST(SafeDir, AcceptedMadeSafeAndRefused) {
  const std::string deep = [] {
    std::string d = "a";
    for (size_t i = 1; i < core::kMaxDirDepth; ++i) d += "/a";
    return d;
  }();
  const std::string longSeg(200, 'x');
  const std::string wideSeg = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\xf0\x9f\x93\xb7";  // 📷: 4 bytes, 2 UTF-16 units each
    return s;
  }();
  struct Case {
    std::string in;
    std::optional<std::string> want;  // nothing: the whole offer is refused
    std::string reason = {};          // part of the refusal's text
  };
  const Case cases[] = {
      // accepted as they are
      {"", ""},
      {"Fotos", "Fotos"},
      {"Fotos/Urlaub 2024/Tag 1", "Fotos/Urlaub 2024/Tag 1"},
      {"Übersicht/Ärger/日本語", "Übersicht/Ärger/日本語"},
      {"a.b/x..y", "a.b/x..y"},
      {deep, deep},
      // made safe, segment by segment
      {"Fotos\\Urlaub", "Fotos_Urlaub"},
      {"..\\..\\Windows", "_.._Windows"},
      {".git/.hidden", "git/hidden"},  // leading dots go, as in file names
      {"a\tb/c\x01"
       "d/e\x7f",
       "ab/cd/e"},
      {"was?/wer*/<wo>/\"wie\"/a|b", "was/wer/wo/wie/ab"},
      {"CON/nul.txt/LPT1/com\xc2\xb9", "_CON/_nul.txt/_LPT1/_com\xc2\xb9"},
      {"punkt./ leer /...", "punkt/leer/Ordner"},
      {"???", "Ordner"},
      {"a/" + longSeg, "a/" + std::string(180, 'x')},
      {"a\xff/b", "a\xef\xbf\xbd/b"},
      // refused
      {"/etc", std::nullopt, "absolut"},
      {"\\\\server\\share", std::nullopt, "absolut"},
      {"C:/Windows", std::nullopt, "absolut"},
      {"c:x", std::nullopt, "absolut"},
      {"..", std::nullopt, "„..“"},
      {"a/../b", std::nullopt, "„..“"},
      {"a/./b", std::nullopt, "„..“"},
      {".", std::nullopt, "„..“"},
      {"a//b", std::nullopt, "leeren Teil"},
      {"a/", std::nullopt, "leeren Teil"},
      {deep + "/a", std::nullopt, "zu tief"},
      {std::string(core::kMaxDirBytes + 1, 'a'), std::nullopt, "zu lang"},
      {"a/" + longSeg + "/" + longSeg, std::nullopt, "zu lang"},
  };
  for (const Case& c : cases) {
    auto got = core::SafeDir(c.in);
    ASSERT_EQ(got.has_value(), c.want.has_value())
        << c.in << (got ? " gave " + *got : " refused: " + got.error().text());
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.in;
      auto again = core::SafeDir(*got);  // a safe path stays as it is
      ASSERT_TRUE(again) << *got;
      EXPECT_EQ(*again, *got);
    } else {
      EXPECT_NE(got.error().text().find(c.reason), std::string::npos) << c.in << ": " << got.error().text();
    }
  }
  // A segment of wide characters is cut to whole characters within the byte limit.
  auto wide = core::SafeDir("a/" + wideSeg);
  ASSERT_TRUE(wide);
  const std::string seg = wide->substr(2);
  EXPECT_LE(seg.size(), core::kMaxSegmentBytes);
  EXPECT_EQ(seg.size() % 4, 0u);
  EXPECT_EQ(seg, wideSeg.substr(0, seg.size()));
}
