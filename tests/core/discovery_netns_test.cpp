// Several devices on one link: each in its own network namespace, joined by a bridge.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "base/utf8.h"
#include "core/discovery.h"
#include "support/discovery_host.h"
#include "support/netns.h"
#include "support/udp.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// Listens in on the link from the bridge's own address: every multicast and
// broadcast datagram on the discovery port, with its destination address.
class LinkListener {
 public:
  struct Seen {
    std::string from, to, data;
  };

  explicit LinkListener(const netns::Lab& lab) {
    netns::runIn(lab.bridge(), [&] {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      int one = 1;
      ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(core::kDefaultPort);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
      ip_mreq m{};
      ::inet_pton(AF_INET, core::kDiscoveryGroup, &m.imr_multiaddr);
      ::inet_pton(AF_INET, lab.bridgeAddr().c_str(), &m.imr_interface);
      ok_ = ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    });
  }
  ~LinkListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

  // Everything that arrived so far, in order.
  std::vector<Seen> drain() {
    return drainUntil([](const std::vector<Seen>&) { return true; }, 0ms, 0ms);
  }

  // Reads until done holds for what arrived (giving up after limit), then on until
  // the link has been quiet for quiet, so that a datagram too many shows as well.
  // Datagrams cross the bridge on their own time: a test that counts them must wait
  // for the count, not read what happens to be there.
  std::vector<Seen> drainUntil(const std::function<bool(const std::vector<Seen>&)>& done,
                               std::chrono::milliseconds limit = 5s, std::chrono::milliseconds quiet = 100ms) {
    std::vector<Seen> out;
    const auto end = Clock::now() + limit;
    for (;;) {
      auto wait = quiet;
      if (!done(out)) {
        wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (wait < 0ms) break;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) {
        if (done(out) || Clock::now() >= end) break;
        continue;
      }
      char buf[8192];
      char ctrl[256];
      sockaddr_in src{};
      iovec iov{buf, sizeof buf};
      msghdr msg{};
      msg.msg_name = &src;
      msg.msg_namelen = sizeof src;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = ctrl;
      msg.msg_controllen = sizeof ctrl;
      ssize_t n = ::recvmsg(fd_, &msg, 0);
      if (n < 0) break;
      Seen s;
      s.data.assign(buf, static_cast<size_t>(n));
      char text[INET_ADDRSTRLEN];
      s.from = ::inet_ntop(AF_INET, &src.sin_addr, text, sizeof text);
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          s.to = ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
        }
      }
      out.push_back(std::move(s));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

std::vector<LinkListener::Seen> from(const std::vector<LinkListener::Seen>& all, const std::string& addr) {
  std::vector<LinkListener::Seen> out;
  for (const auto& s : all) {
    if (s.from == addr) out.push_back(s);
  }
  return out;
}

// What drainUntil waits for: at least n datagrams from addr.
auto atLeast(size_t n, const std::string& addr) {
  return [n, addr](const std::vector<LinkListener::Seen>& all) { return from(all, addr).size() >= n; };
}

std::string plainWire(const core::Announcement& a) {
  core::Announcement w = a;
  w.Proto = core::kDiscoveryProto;
  w.Query = w.Bye = false;
  return core::encodeAnnouncement(w);
}

#define REQUIRE_LAB()                                                          \
  if (!netns::available()) GTEST_SKIP() << "skipped: needs root and iproute2"; \
  netns::Lab lab(3);                                                           \
  ASSERT_TRUE(lab.ok()) << lab.error();                                        \
  LinkListener link(lab);                                                      \
  ASSERT_TRUE(link.ok())

}  // namespace

TEST(DiscoveryNetns, DevicesFindEachOtherAndFarewellRemoves) {
  REQUIRE_LAB();
  DiscoveryHost a("Anna"), b("bert"), c("Carla");
  DiscoveryHost* hosts[] = {&a, &b, &c};
  std::string err;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(hosts[i]->startIn(lab.host(i), &err)) << err;
  const auto started = Clock::now();

  auto complete = [&] {
    for (int i = 0; i < 3; ++i) {
      std::set<std::string> want;
      for (int j = 0; j < 3; ++j) {
        if (j != i) want.insert(hosts[j]->id());
      }
      if (hosts[i]->ids() != want) return false;
    }
    return true;
  };
  // The second query comes 3 s after start; within one second only the first
  // query and its unicast answers can have done this.
  EXPECT_TRUE(eventually(complete, 1s));
  EXPECT_LT(Clock::now() - started, 3s);

  for (int i = 0; i < 3; ++i) {
    auto peers = hosts[i]->d->Peers();
    ASSERT_EQ(peers.size(), 2u);
    for (const auto& p : peers) {
      EXPECT_NE(p.ID, hosts[i]->id()) << "a device lists itself";
      int j = p.ID == a.id() ? 0 : p.ID == b.id() ? 1 : 2;
      EXPECT_EQ(p.Addr, lab.hostAddr(j));
      EXPECT_EQ(p.Port, core::kDefaultPort);
      EXPECT_EQ(p.Fingerprint, hosts[j]->me().Fingerprint);
      EXPECT_EQ(p.Name, hosts[j]->me().Name);
      EXPECT_EQ(p.OS, "linux");
      EXPECT_EQ(p.Version, "1.0.4");
      EXPECT_FALSE(p.Manual);
    }
    // Sorted: Anna, bert, Carla in lower-case order.
    EXPECT_LT(base::toLower(peers[0].Name), base::toLower(peers[1].Name));
  }

  // On the link: each start is one query to the group, then one to the directed broadcast.
  auto seen = link.drainUntil([&](const std::vector<LinkListener::Seen>& all) {
    for (int i = 0; i < 3; ++i) {
      if (!atLeast(2, lab.hostAddr(i))(all)) return false;
    }
    return true;
  });
  for (int i = 0; i < 3; ++i) {
    auto mine = from(seen, lab.hostAddr(i));
    ASSERT_GE(mine.size(), 2u) << "host " << i;
    std::string query = plainWire(hosts[i]->me());
    query.insert(query.size() - 1, ",\"q\":true");
    EXPECT_EQ(mine[0].data, query);
    EXPECT_EQ(mine[0].to, core::kDiscoveryGroup);
    EXPECT_EQ(mine[1].data, query);
    EXPECT_EQ(mine[1].to, "10.77.0.255");
  }

  // Stop: one farewell (group and broadcast), the others drop the device at once.
  b.d->Stop();
  b.d->Stop();
  EXPECT_TRUE(eventually([&] { return !a.lists(b) && !c.lists(b); }, 1s));
  EXPECT_TRUE(a.lists(c));
  EXPECT_TRUE(c.lists(a));
  EXPECT_EQ(b.ids().size(), 2u) << "a stopped device still answers from its table";
  auto after = from(link.drainUntil(atLeast(2, lab.hostAddr(1))), lab.hostAddr(1));
  std::string bye = plainWire(b.me());
  bye.insert(bye.size() - 1, ",\"bye\":true");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].data, bye);
  EXPECT_EQ(after[0].to, core::kDiscoveryGroup);
  EXPECT_EQ(after[1].data, bye);
  EXPECT_EQ(after[1].to, "10.77.0.255");

  // Refresh is a query: the remaining devices answer and stay listed.
  a.d->Refresh();
  auto refreshed = from(link.drainUntil(atLeast(1, lab.hostAddr(0))), lab.hostAddr(0));
  ASSERT_FALSE(refreshed.empty());
  EXPECT_NE(refreshed[0].data.find(",\"q\":true}"), std::string::npos);
}

TEST(DiscoveryNetns, HiddenDeviceListensButStaysUnseen) {
  REQUIRE_LAB();
  DiscoveryHost a("Anna"), b("Bert"), hidden("Heimlich", true);
  std::string err;
  // The hidden device starts first so that it hears the others' first queries.
  ASSERT_TRUE(hidden.startIn(lab.host(2), &err)) << err;
  const auto started = Clock::now();
  ASSERT_TRUE(a.startIn(lab.host(0), &err)) << err;
  ASSERT_TRUE(b.startIn(lab.host(1), &err)) << err;

  EXPECT_TRUE(eventually([&] { return hidden.lists(a) && hidden.lists(b) && a.lists(b) && b.lists(a); }, 1s));

  // A query sent straight to the hidden device gets no answer; the same query to
  // another device is answered by unicast to the asking socket.
  std::unique_ptr<UdpSocket> asker;
  ASSERT_TRUE(netns::runIn(lab.host(0), [&] { asker = std::make_unique<UdpSocket>(lab.hostAddr(0), 0); }));
  ASSERT_TRUE(asker->valid());
  core::Announcement q;
  q.Proto = core::kDiscoveryProto;
  q.Fingerprint = base::randomHex(32);
  q.Name = "Frager";
  q.Port = 4242;
  q.Query = true;
  ASSERT_TRUE(asker->sendTo(core::encodeAnnouncement(q), lab.hostAddr(2), core::kDefaultPort));
  EXPECT_FALSE(asker->receive(500ms)) << "the hidden device answered a query";
  EXPECT_TRUE(eventually([&] { return hidden.ids().count(q.Fingerprint.substr(0, 16)) == 1; }, 1s));
  ASSERT_TRUE(asker->sendTo(core::encodeAnnouncement(q), lab.hostAddr(1), core::kDefaultPort));
  auto answer = asker->receive(1000ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->from, lab.hostAddr(1));
  EXPECT_EQ(answer->data, plainWire(b.me()));

  // Past the second query round nobody has heard of the hidden device.
  std::this_thread::sleep_until(started + 3500ms);
  EXPECT_FALSE(a.lists(hidden));
  EXPECT_FALSE(b.lists(hidden));
  EXPECT_TRUE(from(link.drain(), lab.hostAddr(2)).empty()) << "the hidden device sent something";

  // Its Stop still sends one farewell, which also removes a manual entry.
  core::Peer manual;
  manual.ID = hidden.id();
  manual.Fingerprint = hidden.me().Fingerprint;
  manual.Name = "Heimlich";
  manual.Addr = lab.hostAddr(2);
  manual.Port = core::kDefaultPort;
  manual.LastSeen = Clock::now();
  manual.Manual = true;
  a.d->AddPeer(manual);
  ASSERT_TRUE(a.lists(hidden));
  hidden.d->Stop();
  hidden.d->Stop();
  EXPECT_TRUE(eventually([&] { return !a.lists(hidden); }, 1s));
  auto farewell = from(link.drainUntil(atLeast(2, lab.hostAddr(2))), lab.hostAddr(2));
  ASSERT_EQ(farewell.size(), 2u);
  for (const auto& f : farewell) EXPECT_NE(f.data.find(",\"bye\":true}"), std::string::npos);
}

// A device on two links whose interfaces carry the same address (as with unnumbered
// or mirrored links) must send and listen on both: interfaces are told apart by
// index, not by address.
TEST(DiscoveryNetns, TwoInterfacesWithOneAddress) {
  REQUIRE_LAB();
  netns::Lab other(1);
  ASSERT_TRUE(other.ok()) << other.error();
  ASSERT_TRUE(other.plug(lab.host(1), "eth1", lab.hostAddr(1) + "/24")) << other.error();
  LinkListener otherLink(other);
  ASSERT_TRUE(otherLink.ok());

  DiscoveryHost d("Doppelt");
  std::string err;
  ASSERT_TRUE(d.startIn(lab.host(1), &err)) << err;

  // Its first query goes to the group once on each link.
  auto toGroup = [](const std::vector<LinkListener::Seen>& seen) {
    size_t n = 0;
    for (const auto& s : seen) n += s.to == core::kDiscoveryGroup ? 1 : 0;
    return n;
  };
  const std::string addr = lab.hostAddr(1);
  auto groupFrom = [&](const std::vector<LinkListener::Seen>& all) { return toGroup(from(all, addr)) >= 1; };
  EXPECT_EQ(toGroup(from(link.drainUntil(groupFrom), addr)), 1u) << "first link";
  EXPECT_EQ(toGroup(from(otherLink.drainUntil(groupFrom), addr)), 1u) << "second link";

  // Multicast from either link reaches it: it joined the group on both interfaces.
  auto announceFrom = [](const std::string& ns, const std::string& ip, const std::string& name) {
    core::Announcement a;
    a.Proto = core::kDiscoveryProto;
    a.Fingerprint = base::randomHex(32);
    a.Name = name;
    a.Port = 4242;
    bool sent = false;
    netns::runIn(ns, [&] {
      UdpSocket s(ip, 0);
      ip_mreqn m{};
      m.imr_ifindex = static_cast<int>(::if_nametoindex("eth0"));
      if (!s.valid() || ::setsockopt(s.fd(), IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) != 0) return;
      sent = s.sendTo(core::encodeAnnouncement(a), core::kDiscoveryGroup, core::kDefaultPort);
    });
    return sent ? a.Fingerprint.substr(0, 16) : std::string();
  };
  const std::string onFirst = announceFrom(lab.host(0), lab.hostAddr(0), "Erster");
  const std::string onSecond = announceFrom(other.host(0), other.hostAddr(0), "Zweiter");
  ASSERT_FALSE(onFirst.empty());
  ASSERT_FALSE(onSecond.empty());
  EXPECT_TRUE(eventually([&] { return d.ids().count(onFirst) == 1; }, 2s)) << "not heard on the first link";
  EXPECT_TRUE(eventually([&] { return d.ids().count(onSecond) == 1; }, 2s)) << "not heard on the second link";
}
