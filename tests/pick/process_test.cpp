// Starting external programs: children get the standard streams and nothing else.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "base/file.h"
#include "pick/process.h"
#include "support/tempdir.h"

namespace {

// A socket opened the way Asio opens them (inheritable), on a high number.
class HeldSocket {
 public:
  HeldSocket() {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    fd_ = ::fcntl(s, F_DUPFD, 100);
    ::close(s);
  }
  ~HeldSocket() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The descriptor numbers that "ls /proc/self/fd" listed, one per line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// 0, 1 and 2, and 3 for the folder that ls itself reads.
const std::vector<std::string> kOnlyStandard = {"0", "1", "2", "3"};

}  // namespace

TEST(Process, RunOutputPassesNoDescriptorAboveTheStandardStreams) {
  HeldSocket held;
  ASSERT_GE(held.fd(), 100);
  auto out = pick::runOutput("/bin/sh", {"-c", "ls /proc/self/fd"});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(lines(*out), kOnlyStandard);
}

TEST(Process, DetachedChildGetsNoDescriptorAboveTheStandardStreams) {
  HeldSocket held;
  ASSERT_GE(held.fd(), 100);
  TempDir dir;
  const std::string result = dir / "fds";
  ASSERT_TRUE(
      pick::startDetached("/bin/sh", {"-c", "ls /proc/self/fd > \"$0.part\" && mv \"$0.part\" \"$0\"", result}));
  base::Result<std::string> got = base::fail("not yet");
  for (int i = 0; i < 500 && !got; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = base::readFile(result);
  }
  ASSERT_TRUE(got) << "the child wrote nothing";
  EXPECT_EQ(lines(*got), kOnlyStandard);
}
