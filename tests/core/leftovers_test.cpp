#include "core/leftovers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/atomicfile.h"
#include "support/symlink.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Leftovers, PartNames) {
  struct Case {
    const char* name;
    bool want;
  };
  for (const Case& c :
       {Case{".tarnwick-0123456789abcdef.part", true}, Case{".tarnwick-ffffffffffffffff.part", true},
        Case{".tarnwick-0123456789ABCDEF.part", false}, Case{".tarnwick-0123456789abcde.part", false},
        Case{".tarnwick-0123456789abcdef0.part", false}, Case{"tarnwick-0123456789abcdef.part", false},
        Case{".tarnwick-0123456789abcdef.part.txt", false}, Case{".tarnwick-0123456789abcdeg.part", false},
        Case{".brisken-0123456789abcdef.part", false}, Case{"Urlaub.part", false}, Case{"", false}}) {
    EXPECT_EQ(core::isPartName(c.name), c.want) << c.name;
  }
}

// Only what a killed receiver leaves: regular hidden part files that nobody wrote to for an hour.
TEST(Leftovers, RemovesOnlyOldPartFiles) {
  TempDir dir, elsewhere;
  const auto now = std::chrono::system_clock::now();
  auto make = [&](const std::string& name, std::chrono::system_clock::duration age) {
    const std::string path = dir / name;
    ASSERT_TRUE(base::writeFileAtomic(path, "halb", 0600));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(now - age));
  };
  make(".tarnwick-00000000000000aa.part", 2h);      // old: goes
  make(".tarnwick-00000000000000bb.part", 61min);   // just over the hour: goes
  make(".tarnwick-00000000000000cc.part", 59min);   // still within the hour: stays
  make(".tarnwick-00000000000000dd.part", -5min);   // a clock ahead: stays
  make(".tarnwick-00000000000000EE.part", 3h);      // lookalike: stays
  make(".tarnwick-00000000000000ff.part.txt", 3h);  // lookalike: stays
  make("Bericht.pdf", 30 * 24h);                    // a received file: stays
  // A link with a part file's name is not followed, and the file it points to stays.
  const std::string target = elsewhere / "ziel";
  ASSERT_TRUE(base::writeFileAtomic(target, "fremd", 0600));
  fs::last_write_time(target, std::chrono::file_clock::from_sys(now - 5h));
  MAKE_SYMLINK_OR_SKIP(target, dir / ".tarnwick-0000000000000011.part");
  // A folder with that name is not a part file either.
  ASSERT_TRUE(fs::create_directory(dir / ".tarnwick-0000000000000022.part"));
  fs::last_write_time(dir / ".tarnwick-0000000000000022.part", std::chrono::file_clock::from_sys(now - 5h));

  EXPECT_EQ(core::RemoveLeftovers(dir.path(), now), 2u);

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".tarnwick-00000000000000cc.part", ".tarnwick-00000000000000dd.part",
                                         ".tarnwick-00000000000000EE.part", ".tarnwick-00000000000000ff.part.txt",
                                         "Bericht.pdf", ".tarnwick-0000000000000011.part",
                                         ".tarnwick-0000000000000022.part"}));
  EXPECT_TRUE(fs::exists(target));

  // A missing folder removes nothing and does not fail.
  EXPECT_EQ(core::RemoveLeftovers(dir / "fehlt", now), 0u);
}
