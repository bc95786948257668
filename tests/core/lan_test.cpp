/*
 * Checks which interfaces and IPv4 addresses core/lan picks for sending and for display. Most
 * tests build their interface lists by hand, so the results do not depend on the machine; one asks
 * the system and is skipped unless the environment allows it. Small helpers make the addresses and
 * interfaces, and others turn results into strings that read well when a comparison fails. Results
 * are compared as vectors, so their order and repeats count as well as their content.
 */
#include "core/lan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using core::InterfaceAddr;
using core::NetInterface;

namespace {

InterfaceAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int prefix) {
  InterfaceAddr r;
  r.IP = {a, b, c, d};
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 needs its own branch, and prefix must
  // stay within 0 to 32. For 12 the shift is 20 and m is 0xFFF00000, which the next line splits
  // into 255.240.0.0.
  uint32_t m = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  r.Mask = {uint8_t(m >> 24), uint8_t(m >> 16), uint8_t(m >> 8), uint8_t(m)};
  return r;
}

InterfaceAddr v6(uint8_t first) {
  InterfaceAddr r;
  // Bytes 10 and 11 stay zero, so the result can never pass for an IPv4-mapped address. With first
  // 0 it is ::1.
  r.IP.assign(16, 0);
  r.IP[0] = first;
  r.IP[15] = 1;
  r.Mask.assign(16, 0xFF);
  return r;
}

// ::ffff:a.b.c.d with a 16-byte mask, as some systems report IPv4 addresses.
InterfaceAddr mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  InterfaceAddr r;
  r.IP.assign(16, 0);
  r.IP[10] = r.IP[11] = 0xFF;
  r.IP[12] = a, r.IP[13] = b, r.IP[14] = c, r.IP[15] = d;
  r.Mask.assign(16, 0xFF);
  return r;
}

// Works on its own copy, and clears flag and bytes together so that they agree.
InterfaceAddr noMask(InterfaceAddr a) {
  a.WithMask = false;
  a.Mask.clear();
  return a;
}

NetInterface iface(std::string name, bool up, bool loopback, bool multicast, std::vector<InterfaceAddr> addrs) {
  // Shared by all tests in the process: indexes are distinct, but their values depend on what ran
  // before, so don't compare against fixed ones.
  static int next = 1;
  NetInterface i;
  i.Index = next++;
  i.Name = std::move(name);
  i.Up = up;
  i.Loopback = loopback;
  i.Multicast = multicast;
  i.Addrs = std::move(addrs);
  return i;
}

// Up and with an IPv4 address, so being left out of the local nets can only come from the loopback
// flag.
NetInterface lo() { return iface("lo", true, true, false, {v4(127, 0, 0, 1, 8), v6(0)}); }

std::vector<std::string> names(const std::vector<NetInterface>& ifs) {
  std::vector<std::string> out;
  for (const auto& i : ifs) out.push_back(i.Name);
  return out;
}

std::vector<std::string> texts(const std::vector<core::IPv4>& ips) {
  std::vector<std::string> out;
  for (const auto& ip : ips) out.push_back(core::ipv4Text(ip));
  return out;
}

}  // namespace

TEST(Lan, HasIPv4) {
  struct Case {
    const char* what;
    std::vector<InterfaceAddr> addrs;
    bool want;
  };
  // One usable address anywhere in the list is enough, but an IPv4 address without a mask does not
  // count.
  const std::vector<Case> cases = {
      {"empty", {}, false},
      {"plain IPv4", {v4(192, 168, 1, 2, 24)}, true},
      {"IPv6 only", {v6(0xfe), v6(0x20)}, false},
      {"IPv4 after IPv6", {v6(0xfe), v4(10, 1, 2, 3, 8)}, true},
      {"IPv4-mapped form", {mapped(10, 0, 0, 1)}, true},
      {"IPv4 without mask", {noMask(v4(10, 0, 0, 1, 8))}, false},
      {"almost mapped: byte 9 set",
       {[] {
         // One stray byte in the prefix makes this ordinary IPv6, though bytes 10 to 15 still look
         // mapped.
         auto a = mapped(10, 0, 0, 1);
         a.IP[9] = 1;
         return a;
       }()},
       false},
      {"odd length",
       {[] {
         InterfaceAddr a;
         a.IP = {1, 2, 3};
         // As long as the address, so a length mismatch between the two cannot be what rejects it.
         a.Mask = {255, 255, 255};
         return a;
       }()},
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::hasIPv4(c.addrs), c.want) << c.what;
}

TEST(Lan, MulticastInterfaces) {
  // Apart from lo, every interface that must be dropped misses a single condition, so a failure
  // points at the check that broke.
  std::vector<NetInterface> ifs = {
      lo(),
      iface("eth0", true, false, true, {v4(192, 168, 1, 17, 24), v6(0xfe)}),
      iface("down0", false, false, true, {v4(10, 0, 0, 1, 8)}),
      iface("v6only", true, false, true, {v6(0xfe)}),
      iface("nomcast", true, false, false, {v4(10, 1, 0, 1, 16)}),
      iface("tun0", true, false, true, {v4(10, 8, 0, 2, 32)}),  // point-to-point counts
      iface("mapped0", true, false, true, {mapped(172, 16, 5, 5)}),
      iface("bare", true, false, true, {}),
  };
  EXPECT_EQ(names(core::multicastInterfaces(ifs)), (std::vector<std::string>{"eth0", "tun0", "mapped0"}));
}

TEST(Lan, LocalNetsAndBroadcast) {
  std::vector<NetInterface> ifs = {
      lo(),
      iface("eth0", true, false, true, {v6(0xfe), v4(192, 168, 1, 17, 24), v4(10, 20, 30, 40, 8)}),
      iface("down0", false, false, true, {v4(10, 9, 9, 9, 8)}),
      iface("nomcast", true, false, false, {v4(172, 20, 1, 1, 12)}),  // multicast not needed here
      iface("tun0", true, false, true, {v4(10, 8, 0, 2, 32)}),
      iface("mapped0", true, false, true, {mapped(172, 16, 5, 5)}),  // 16-byte mask: not a local net
      iface("nomask", true, false, true, {noMask(v4(10, 7, 7, 7, 8))}),
      iface("ll", true, false, true, {v4(169, 254, 3, 4, 16)}),
      iface("again", true, false, true, {v4(192, 168, 1, 99, 24)}),  // same network: repeated
  };
  auto nets = core::LocalIPv4Nets(ifs);
  std::vector<std::string> got;
  for (const auto& n : nets) got.push_back(core::ipv4Text(n.IP) + "/" + core::ipv4Text(n.Mask));
  EXPECT_EQ(got, (std::vector<std::string>{"192.168.1.17/255.255.255.0", "10.20.30.40/255.0.0.0",
                                           "172.20.1.1/255.240.0.0", "10.8.0.2/255.255.255.255",
                                           "169.254.3.4/255.255.0.0", "192.168.1.99/255.255.255.0"}));
  EXPECT_EQ(texts(core::broadcastAddrs(ifs)),
            (std::vector<std::string>{"192.168.1.255", "10.255.255.255", "172.31.255.255", "10.8.0.2",
                                      "169.254.255.255", "192.168.1.255"}));
}

TEST(Lan, LANAddressesOrderAndCut) {
  auto one = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return iface("if", true, false, true, {v4(a, b, c, d, 24)});
  };
  struct Case {
    const char* what;
    std::vector<NetInterface> ifs;
    // Limits the addresses only. The ellipsis comes on top, so four addresses with max 3 give four
    // entries.
    size_t max;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"only loopback", {lo()}, 3, {}},
      {"private first, cut with ellipsis",
       {one(169, 254, 3, 4), one(10, 0, 0, 5), one(203, 0, 113, 7), one(192, 168, 2, 9)},
       3,
       {"10.0.0.5", "192.168.2.9", "169.254.3.4", "\u2026"}},
      {"exactly max: no ellipsis",
       {one(203, 0, 113, 7), one(10, 0, 0, 5), one(8, 8, 4, 4)},
       3,
       {"10.0.0.5", "203.0.113.7", "8.8.4.4"}},
      {"172.16/12 bounds",
       {one(172, 15, 0, 1), one(172, 16, 0, 1), one(172, 31, 255, 1), one(172, 32, 0, 1), one(192, 169, 0, 1)},
       9,
       {"172.16.0.1", "172.31.255.1", "172.15.0.1", "172.32.0.1", "192.169.0.1"}},
      {"repeats kept", {one(10, 0, 0, 5), one(10, 0, 0, 5)}, 3, {"10.0.0.5", "10.0.0.5"}},
      {"max 0", {one(10, 0, 0, 5)}, 0, {"\u2026"}},
      {"down and IPv6-only contribute nothing",
       {iface("down", false, false, true, {v4(10, 0, 0, 1, 8)}), iface("v6", true, false, true, {v6(0x20)})},
       3,
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(core::LANAddresses(c.max, c.ifs), c.want) << c.what;
}

// The suite runs in a namespace with only loopback up: the system's own list
// must then give nothing to send on and nothing to show.
TEST(Lan, SystemListWithOnlyLoopback) {
  const char* inNs = std::getenv("TARNWICK_IN_NETNS");
  // On a host with a real network the emptiness checks below would fail.
  if (inNs == nullptr || std::string(inNs) != "1") GTEST_SKIP() << "skipped: needs tools/netns-run.sh";
  auto ifs = core::systemInterfaces();
  // Must stop the test here, since front() on an empty vector is undefined.
  ASSERT_FALSE(ifs.empty());
  EXPECT_EQ(ifs.front().Name, "lo");
  EXPECT_TRUE(ifs.front().Loopback);
  // Shows that the empty results below are not due to a missing IPv4 address.
  EXPECT_TRUE(core::hasIPv4(ifs.front().Addrs));
  EXPECT_TRUE(core::multicastInterfaces().empty());
  EXPECT_TRUE(core::LocalIPv4Nets().empty());
  EXPECT_TRUE(core::broadcastAddrs().empty());
  EXPECT_TRUE(core::LANAddresses(3).empty());
}

// Systems that report prefix lengths: the mask has that many leading one bits.
TEST(Lan, MaskOfPrefix) {
  struct Case {
    size_t bytes;
    unsigned prefix;
    std::vector<uint8_t> want;
  };
  // Prefix 20 fills two bytes and leaves four bits, 240, for the third. A prefix longer than the
  // mask, 40 for 4 bytes, gives all ones.
  for (const Case& c :
       {Case{4, 24, {255, 255, 255, 0}}, Case{4, 0, {0, 0, 0, 0}}, Case{4, 32, {255, 255, 255, 255}},
        Case{4, 20, {255, 255, 240, 0}}, Case{4, 9, {255, 128, 0, 0}}, Case{4, 40, {255, 255, 255, 255}},
        Case{16, 64, {255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}}}) {
    EXPECT_EQ(core::maskOfPrefix(c.bytes, c.prefix), c.want) << c.prefix;
  }
  // A /20 host reaches its network's broadcast address through the mask.
  NetInterface eth;
  eth.Index = 2;
  eth.Up = eth.Multicast = true;
  eth.Addrs.push_back(InterfaceAddr{{10, 1, 17, 5}, core::maskOfPrefix(4, 20), true});
  // The mask's third byte is 240, so 17 | 15 = 31 there, and the last byte becomes 255.
  EXPECT_EQ(core::broadcastAddrs({eth}), (std::vector<core::IPv4>{{10, 1, 31, 255}}));
}
