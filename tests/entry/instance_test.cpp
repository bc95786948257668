#include "instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/net.h"

using namespace std::chrono_literals;

namespace {

// Records every hand-over it receives.
class FakeApp : public Application {
 public:
  base::Status Run() override { return {}; }
  void AddFiles(const std::vector<std::string>& paths) override {
    std::lock_guard lk(mu);
    calls.push_back(paths);
    cv.notify_all();
  }
  std::vector<std::vector<std::string>> waitCalls(size_t n) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 10s, [&] { return calls.size() >= n; });
    return calls;
  }
  size_t count() {
    std::lock_guard lk(mu);
    return calls.size();
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> calls;
};

// A server on the instance port that answers every connection with `reply` after
// reading one line, then closes.
class FakeServer {
 public:
  FakeServer(int port, const std::string& reply, bool readFirst = true) : fd_(listenTcp(port)) {
    thread_ = std::thread([this, reply, readFirst] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        if (readFirst) {
          char ch;
          while (::read(c, &ch, 1) == 1 && ch != '\n') received_ += ch;
        }
        if (!reply.empty()) (void)!::write(c, reply.data(), reply.size());
        if (reply == "hang") std::this_thread::sleep_for(1500ms);
        ::close(c);
      }
    });
  }
  ~FakeServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string received_;

 private:
  int fd_;
  std::thread thread_;
};

}  // namespace

TEST(Entry, PortFromEnvironment) {
  struct Case {
    const char* value;
    int want;
  };
  for (const Case& c :
       {Case{nullptr, 53390}, Case{"", 53390}, Case{"65534", 65534}, Case{"65535", 53390}, Case{"0", 53390},
        Case{"-1", 53390}, Case{"abc", 53390}, Case{" 4000", 53390}, Case{"4000 ", 53390}, Case{"+4000", 4000},
        Case{"1", 1}, Case{"4000", 4000}, Case{"99999999999999999999", 53390}, Case{"+", 53390}, Case{"-0", 53390},
        Case{"0x10", 53390}, Case{"00080", 80}}) {
    EXPECT_EQ(portFromEnv(c.value), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(Entry, PathsAreMadeAbsoluteAndClean) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir("/tmp"), 0);
  auto paths = absolutePaths({"a.txt", "/x/../y/./b", "sub/", "a.txt"});
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(paths, (std::vector<std::string>{"/tmp/a.txt", "/y/b", "/tmp/sub", "/tmp/a.txt"}));
}

TEST(HandOver, RunningCopyTakesPathsInOrder) {
  FakeApp app;
  const int port = freeTcpPort();
  auto listener = listenInstance(app, port);
  ASSERT_NE(listener, nullptr);

  EXPECT_TRUE(handOver({"/home/u/a.txt", "/home/u/b c.txt", "/home/u/a.txt", "/tmp/ümlaut\"q"}, port));
  EXPECT_TRUE(handOver({}, port));  // a start without files only raises the window
  auto calls = app.waitCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{"/home/u/a.txt", "/home/u/b c.txt", "/home/u/a.txt", "/tmp/ümlaut\"q"}));
  EXPECT_TRUE(calls[1].empty());

  // A copy on another port is not reached.
  EXPECT_FALSE(handOver({"/x"}, freeTcpPort()));
  EXPECT_EQ(app.count(), 2u);
}

TEST(HandOver, SendsNullWithoutPathsAndNeedsExactOk) {
  struct Case {
    const char* reply;
    bool want;
  };
  for (const Case& c : {Case{"ok\n", true}, Case{"ok\nmore", true}, Case{"OK\n", false}, Case{"ok", false},
                        Case{"", false}, Case{"nein\n", false}}) {
    const int port = freeTcpPort();
    FakeServer server(port, c.reply);
    EXPECT_EQ(handOver({}, port), c.want) << c.reply;
    EXPECT_EQ(server.received_, "null");
  }
}

TEST(HandOver, SilentServerFailsAfterTheDeadline) {
  const int port = freeTcpPort();
  int fd = listenTcp(port);  // accepts in the kernel backlog, never answers
  ASSERT_GE(fd, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(handOver({"/a"}, port, {400ms, 300ms}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ::close(fd);
}

TEST(HandOver, JunkIsClosedWithoutReply) {
  FakeApp app;
  const int port = freeTcpPort();
  auto listener = listenInstance(app, port);
  ASSERT_NE(listener, nullptr);
  const std::string huge = "[\"" + std::string(9 << 20, 'x') + "\"]";
  for (const std::string& junk : {std::string("kein json\n"), std::string("[\"a\", 1]\n"), std::string("{}\n"),
                                  std::string("\"a\"\n"), std::string("[\"a\""), huge}) {
    int c = connectTcp(port);
    ASSERT_GE(c, 0);
    size_t off = 0;
    while (off < junk.size()) {
      ssize_t n = ::write(c, junk.data() + off, junk.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
    EXPECT_EQ(readAll(c), "") << junk.substr(0, 20);
    ::close(c);
  }
  EXPECT_EQ(app.count(), 0u);
  // The listener still serves after the junk.
  EXPECT_TRUE(handOver({"/ok"}, port));
}

TEST(HandOver, SilentClientIsCutOffAfterThreeSeconds) {
  FakeApp app;
  const int port = freeTcpPort();
  auto listener = listenInstance(app, port);
  ASSERT_NE(listener, nullptr);
  int c = connectTcp(port);
  ASSERT_GE(c, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readAll(c), "");  // returns when the server closes
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(c);
  EXPECT_GE(waited, 2500ms);
  EXPECT_EQ(app.count(), 0u);
}

TEST(HandOver, ListenerOnTakenPortIsAbsent) {
  FakeApp app;
  const int port = freeTcpPort();
  int fd = listenTcp(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(listenInstance(app, port), nullptr);
  ::close(fd);
}

TEST(HandOver, RestartedCopyListensWhileTheLastHandOverLingers) {
  FakeApp app;
  const int port = freeTcpPort();
  auto listener = listenInstance(app, port);
  ASSERT_NE(listener, nullptr);
  // The running copy closes first after its "ok\n", so its end of the connection waits
  // in TIME_WAIT on the instance port for about a minute.
  int c = connectTcp(port);
  ASSERT_GE(c, 0);
  const std::string msg = "[\"/a\"]\n";
  ASSERT_EQ(::write(c, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
  EXPECT_EQ(readAll(c), "ok\n");  // returns when the server has closed
  ::close(c);
  listener.reset();

  auto restarted = listenInstance(app, port);
  ASSERT_NE(restarted, nullptr);
  EXPECT_TRUE(handOver({"/b"}, port));
  auto calls = app.waitCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], std::vector<std::string>{"/b"});
}

TEST(HandOver, ListenerOutOfDescriptorsPausesAndServesAgain) {
#ifdef __SANITIZE_ADDRESS__
  // UndefinedBehaviorSanitizer's type check opens a pipe to probe memory; with no
  // descriptor left it reports the listener's own event loop as a bad object.
  GTEST_SKIP() << "skipped: the sanitizer runtime needs descriptors of its own";
#endif
  FakeApp app;
  const int port = freeTcpPort();
  auto listener = listenInstance(app, port);
  ASSERT_NE(listener, nullptr);

  // Every descriptor taken but the one a connecting copy uses: the listener's accept
  // fails with EMFILE.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  ASSERT_FALSE(taken.empty());
  ::close(taken.back());
  taken.pop_back();
  const int c = connectTcp(port);
  std::this_thread::sleep_for(500ms);
  for (int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_GE(c, 0);
  ::close(c);

  // With descriptors back, hand-overs are taken again.
  EXPECT_TRUE(handOver({"/wieder"}, port));
  EXPECT_EQ(app.waitCalls(1).size(), 1u);
}
