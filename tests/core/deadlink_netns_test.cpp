// A link that dies under an upload: two devices in network namespaces of their own,
// joined by a bridge on which the receiver's port is taken down. The limits are short
// here; the program's are over a minute.

#include <cstring>
#include <random>

#include "node_fixture.h"
#include "support/netns.h"

using namespace testnode;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kNoAnswer = "Verbindung abgebrochen: keine Antwort vom Gerät";

core::NodeLimits linkLimits(std::chrono::milliseconds progress, std::chrono::milliseconds userTimeout) {
  core::NodeLimits l;
  l.progressTimeout = progress;
  l.tcpUserTimeout = userTimeout;
  return l;
}

// The sender on host 0, the receiver on host 1. Each node is made inside its host's
// namespace, so that its I/O threads, and with them its sockets, live there.
struct Link {
  explicit Link(const core::NodeLimits& limits) : lab(2) {
    if (!lab.ok()) return;
    netns::runIn(lab.host(0), [&] { sender = std::make_unique<Device>("Anna", limits); });
    netns::runIn(lab.host(1), [&] {
      receiver = std::make_unique<Device>("Bernd", limits);
      started = receiver->node->Start().has_value();
    });
    // 40 Mbit/s out of the sender: an upload of a few MiB lasts long enough to be cut.
    slowed = netns::shell("tc -n " + lab.host(0) + " qdisc add dev eth0 root tbf rate 40mbit burst 32kb latency 50ms",
                          &tcOutput) == 0;
  }

  bool ok() const { return lab.ok() && sender && receiver && started; }

  core::Peer peer() const {
    core::Peer p = receiver->peer();
    p.Addr = lab.hostAddr(1);
    return p;
  }

  // The receiver's port on the bridge: down is its cable pulled at the switch. The
  // sender's own link stays up, so its retransmissions back off as across a real network.
  bool set(bool up) { return netns::shell("ip -n " + lab.bridge() + " link set p1 " + (up ? "up" : "down")) == 0; }

  // The receiver's record once at least that much of the body has arrived, or an empty one.
  core::Transfer arriving(int64_t atLeast) {
    const bool seen = eventually([&] {
      auto in = receiver->node->Transfers();
      return !in.empty() && in[0].State == core::State::Running && in[0].Done >= atLeast;
    });
    return seen ? receiver->node->Transfers().at(0) : core::Transfer{};
  }

  netns::Lab lab;  // first: the nodes go before their namespaces do
  TempDir files;
  std::unique_ptr<Device> sender, receiver;
  bool started = false;
  bool slowed = false;
  std::string tcOutput;
};

#define REQUIRE_LINK(link)                        \
  ASSERT_TRUE((link).ok()) << (link).lab.error(); \
  if (!(link).slowed) GTEST_SKIP() << "skipped: needs root and iproute2 (tc with tbf): " << (link).tcOutput

}  // namespace

TEST(DeadLink, BothRecordsEndWithinTheProgressLimit) {
  if (!netns::available()) GTEST_SKIP() << "skipped: needs root and iproute2";
  // The user timeout far off: here the watch on the body ends both sides.
  Link link(linkLimits(3s, 60s));
  REQUIRE_LINK(link);
  const std::string path = link.files / "gross.bin";
  ASSERT_TRUE(base::writeFileAtomic(path, "", 0644));
  std::filesystem::resize_file(path, 1LL << 30);  // sparse: never read through

  auto sent = link.sender->node->Send({local(path)}, "", link.peer());
  const auto in = link.arriving(1 << 20);
  ASSERT_FALSE(in.ID.empty()) << find(*link.sender->node, sent.ID).Error;
  ASSERT_TRUE(link.set(false));
  const auto cut = Clock::now();

  // Before the watch, the sender waited for TCP's retransmissions to give up (a quarter
  // of an hour) and the receiver for its keep-alive probes (five minutes).
  ASSERT_TRUE(
      eventually([&] { return finished(*link.sender->node, sent.ID) && finished(*link.receiver->node, in.ID); }, 15s));
  const auto took = Clock::now() - cut;
  EXPECT_LT(took, 6s);
  auto out = find(*link.sender->node, sent.ID);
  auto got = find(*link.receiver->node, in.ID);
  EXPECT_EQ(out.State, core::State::Failed);
  EXPECT_EQ(out.Error, kNoAnswer);
  EXPECT_EQ(got.State, core::State::Failed);
  EXPECT_EQ(got.Error, kNoAnswer);
  // The partial file is gone.
  EXPECT_TRUE(eventually([&] { return entries(link.receiver->saveDir).empty(); }, 5s));
}

TEST(DeadLink, UnacknowledgedDataEndsTheSendersRecordWithinTheUserTimeout) {
  if (!netns::available()) GTEST_SKIP() << "skipped: needs root and iproute2";
  // The watch on the body far off: here the system's user timeout ends the sender's side.
  Link link(linkLimits(60s, 3s));
  REQUIRE_LINK(link);
  const std::string path = link.files / "gross.bin";
  ASSERT_TRUE(base::writeFileAtomic(path, "", 0644));
  std::filesystem::resize_file(path, 1LL << 30);

  auto sent = link.sender->node->Send({local(path)}, "", link.peer());
  ASSERT_FALSE(link.arriving(1 << 20).ID.empty()) << find(*link.sender->node, sent.ID).Error;
  ASSERT_TRUE(link.set(false));
  const auto cut = Clock::now();
  ASSERT_TRUE(eventually([&] { return finished(*link.sender->node, sent.ID); }, 15s));
  EXPECT_LT(Clock::now() - cut, 6s);
  auto out = find(*link.sender->node, sent.ID);
  EXPECT_EQ(out.State, core::State::Failed);
  EXPECT_EQ(out.Error, kNoAnswer);
}

TEST(DeadLink, ALinkBackWithinTheLimitsFinishesTheUpload) {
  if (!netns::available()) GTEST_SKIP() << "skipped: needs root and iproute2";
  Link link(linkLimits(4s, 5s));
  REQUIRE_LINK(link);
  const std::string content = noise(8 << 20);  // about 1.7 s at the link's rate
  auto f = local(makeFile(link.files, "daten.bin", content));

  auto sent = link.sender->node->Send({f}, "", link.peer());
  const auto in = link.arriving(2 << 20);
  ASSERT_FALSE(in.ID.empty()) << find(*link.sender->node, sent.ID).Error;
  ASSERT_TRUE(link.set(false));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(find(*link.receiver->node, in.ID).Active()) << "the outage ended the upload";
  ASSERT_TRUE(link.set(true));

  ASSERT_TRUE(
      eventually([&] { return finished(*link.sender->node, sent.ID) && finished(*link.receiver->node, in.ID); }));
  auto out = find(*link.sender->node, sent.ID);
  auto got = find(*link.receiver->node, in.ID);
  EXPECT_EQ(out.State, core::State::Done) << out.Error;
  EXPECT_EQ(got.State, core::State::Done) << got.Error;
  EXPECT_EQ(got.Done, static_cast<int64_t>(content.size()));
  auto received = base::readFile(link.receiver->saveDir + "/daten.bin");
  ASSERT_TRUE(received) << received.error().text();
  EXPECT_TRUE(*received == content) << "received " << received->size() << " bytes, not the ones sent";
}
