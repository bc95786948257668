// Transfers broken at random moments between two processes on two hosts of their own:
// the sender or the receiver killed with SIGKILL, or the link pulled. Each one is sent
// again until it arrives, and must arrive byte for byte as it was.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "base/file.h"
#include "node_fixture.h"
#include "support/netns.h"

using namespace testnode;
using namespace std::chrono_literals;

namespace {

constexpr int kPort = 53390;

// A resume_peer process inside a namespace, its output in a file.
class Proc {
 public:
  Proc(const std::string& ns, const std::vector<std::string>& args, std::string log) : log_(std::move(log)) {
    std::vector<std::string> all = {"ip", "netns", "exec", ns};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("ip", argv.data());
      ::_exit(127);
    }
  }
  ~Proc() { kill(); }
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Its exit status, or -1 when it has not ended within limit (it is killed then).
  int wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(10ms);
    }
    kill();
    return -1;
  }
  std::string output() const { return base::readFile(log_).value_or(""); }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

std::string fingerprint(const std::string& peer, const std::string& data) {
  std::string out;
  netns::shell(peer + " fingerprint " + data, &out);
  return out.substr(0, out.find('\n'));
}

// The resumed bytes of a "sent fertig <n>" line, or -1.
int64_t resumedOf(const std::string& output) {
  const auto at = output.rfind("sent fertig ");
  if (at == std::string::npos) return -1;
  return std::stoll(output.substr(at + 12));
}

}  // namespace

TEST(BrokenTransfers, TwentyBreaksAtRandomMomentsResumeToIdenticalFiles) {
  if (!netns::available()) GTEST_SKIP() << "skipped: needs root and iproute2";
  const char* bin = std::getenv("TARNWICK_TEST_BINARY_DIR");
  const std::string peer = std::string(bin ? bin : "build") + "/tests/core/resume_peer";
  if (::access(peer.c_str(), X_OK) != 0) GTEST_SKIP() << "skipped: no resume_peer at " << peer;
  netns::Lab lab(2);
  ASSERT_TRUE(lab.ok()) << lab.error();
  std::string tcOut;
  // 160 Mbit/s out of the sender: a file of 32 MiB (large enough to keep its part) takes
  // about 1.7 s.
  if (netns::shell("tc -n " + lab.host(0) + " qdisc add dev eth0 root tbf rate 160mbit burst 64kb latency 50ms",
                   &tcOut) != 0)
    GTEST_SKIP() << "skipped: needs tc with tbf: " << tcOut;
  TempDir dir;
  const std::string sendData = dir / "sender", recvData = dir / "receiver";
  const std::string sendFp = fingerprint(peer, sendData), recvFp = fingerprint(peer, recvData);
  ASSERT_EQ(sendFp.size(), 64u);
  ASSERT_EQ(recvFp.size(), 64u);
  auto link = [&](bool up) {
    return netns::shell("ip -n " + lab.bridge() + " link set p1 " + (up ? "up" : "down")) == 0;
  };
  int incarnation = 0;
  std::unique_ptr<Proc> receiver;
  auto startReceiver = [&] {
    receiver = std::make_unique<Proc>(lab.host(1),
                                      std::vector<std::string>{peer, "recv", recvData, std::to_string(kPort), sendFp},
                                      dir / ("recv-" + std::to_string(incarnation++) + ".log"));
    return eventually([&] { return receiver->output().find("ready") != std::string::npos; }, 10s);
  };
  ASSERT_TRUE(startReceiver()) << receiver->output();

  std::mt19937 gen(2026);
  int resumed = 0;
  const char* how[] = {"sender killed", "receiver killed", "link down"};
  for (int round = 0; round < 20; ++round) {
    const std::string name = "runde-" + std::to_string(round) + ".bin";
    const std::string content = noise(32 << 20, static_cast<uint64_t>(round));
    const std::string path = makeFile(dir, "ausgang/" + name, content);
    const std::vector<std::string> send = {peer,  "send", sendData, path, lab.hostAddr(1), std::to_string(kPort),
                                           recvFp};
    const int kind = round % 3;
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + ": " + how[kind]);
    {
      Proc first(lab.host(0), send, dir / ("send-" + std::to_string(round) + "-a.log"));
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 1400)(gen)));
      if (kind == 0) {
        first.kill();
      } else if (kind == 1) {
        receiver->kill();
        first.wait(20s);
        ASSERT_TRUE(startReceiver()) << receiver->output();
      } else {
        ASSERT_TRUE(link(false));
        first.wait(20s);  // both sides give up after their 3 s limits
        ASSERT_TRUE(link(true));
        std::this_thread::sleep_for(3s);  // the receiver's own limit, if the sender's came first
      }
    }
    int64_t got = -1;
    for (int attempt = 0; attempt < 3 && got < 0; ++attempt) {
      Proc again(lab.host(0), send, dir / ("send-" + std::to_string(round) + "-" + std::to_string(attempt) + ".log"));
      if (again.wait(60s) == 0) got = resumedOf(again.output());
      if (got < 0) std::this_thread::sleep_for(3s);
    }
    ASSERT_GE(got, 0) << "not sent within three attempts";
    if (got > 0) ++resumed;
    std::cout << how[kind] << ": " << got << " bytes resumed\n";
    auto received = base::readFile(recvData + "/empfangen/" + name);
    ASSERT_TRUE(received) << name;
    EXPECT_TRUE(*received == content) << name << " differs from what was sent";
  }
  // Every break came after the upload had begun: most of them left something to resume.
  EXPECT_GE(resumed, 14) << "resumed " << resumed << " of 20";
  std::cout << "resumed " << resumed << " of 20 broken transfers\n";
  // Nothing half is left beside the files.
  for (const auto& e : entries(recvData + "/empfangen")) EXPECT_EQ(e.find(".part"), std::string::npos) << e;
}
