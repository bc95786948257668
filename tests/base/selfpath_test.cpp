#include "base/selfpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "base/atomicfile.h"
#include "support/proc.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

TEST(SelfPath, IsThisTestBinary) {
  auto resolved = base::programPath(true);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(fs::equivalent(*resolved, "/proc/self/exe"));
  auto plain = base::programPath(false);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(fs::equivalent(*plain, "/proc/self/exe"));
}

TEST(SelfPath, DeletedMark) {
  const std::set<std::string> files = {"/opt/T/Tarnwick", "/opt/U/Tarnwick (deleted)"};
  auto exists = [&](const std::string& p) { return files.contains(p); };
  struct Case {
    const char* link;
    bool deleted;
    const char* want;
  };
  const Case cases[] = {
      {"/opt/T/Tarnwick (deleted)", true, "/opt/T/Tarnwick"},             // replaced by an update
      {"/opt/T/Tarnwick (deleted)", false, "/opt/T/Tarnwick (deleted)"},  // a file really named so
      {"/opt/X/Tarnwick (deleted)", true, "/opt/X/Tarnwick (deleted)"},   // deleted, nothing in its place
      {"/opt/T/Tarnwick", true, "/opt/T/Tarnwick"},
      {"/opt/U/Tarnwick (deleted) (deleted)", true, "/opt/U/Tarnwick (deleted)"},  // one mark only
      {"/opt/T/Tarnwick(deleted)", true, "/opt/T/Tarnwick(deleted)"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::liveProgramPath(c.link, c.deleted, exists), c.want) << c.link;
}

// An update renames a new file onto the running program's name; the program must still
// see that name, or the next update and the desktop entry go to ".../Tarnwick (deleted)".
TEST(SelfPath, KeepsItsNameWhenItsFileIsReplacedWhileRunning) {
  TempDir dir;
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  const std::string folder = real;
  const std::string program = folder + "/Tarnwick";
  fs::copy_file(SELFPATH_PROBE, program);
  fs::permissions(program, fs::perms::owner_all);

  std::string out;
  std::thread run([&] { out = runCommand(shq(program) + " " + shq(folder)).out; });
  for (int i = 0; i < 1000 && ::access((folder + "/ready").c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool ready = ::access((folder + "/ready").c_str(), F_OK) == 0;
  if (ready) {
    EXPECT_TRUE(base::writeFileAtomic(program, "neue Version", 0755));
  }
  EXPECT_TRUE(base::writeFileAtomic(folder + "/go", "", 0600));
  run.join();
  ASSERT_TRUE(ready);
  EXPECT_EQ(out, program + "\n" + program + "\n");
}
