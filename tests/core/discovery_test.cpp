/*
 * Checks device discovery at three levels: the pure functions for the wire form, clipping and
 * sorting, the peer table, and a running instance over UDP. The table tests feed peers in through
 * AddPeer and never start the sockets, so a fake clock alone decides what is old. The loopback
 * tests start an instance on a free port and send it raw datagrams; a marker sent after the data
 * tells when that data has been handled. They run only in a private network namespace and are
 * skipped elsewhere. The small builders for fingerprints, peers and JSON are shared by the levels.
 */
#include "core/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "base/utf8.h"
#include "core/identity.h"
#include "support/trace.h"
#include "support/udp.h"

using core::Announcement;
using core::Peer;
using namespace std::chrono_literals;

namespace {

// 64 hex characters whose first 16 (the ID) start with tag.
std::string fingerprint(const std::string& tag) {
  // The padding continues by position, so "aa" becomes "aa23456789abcdef0123..." and its ID is
  // "aa23456789abcdef". Two tags collide when one is the padded form of the other: "a" and "a1"
  // both give "a123456789abcdef...". Tests that need distinct devices must choose tags that avoid
  // this.
  std::string fp = tag;
  while (fp.size() < 64) fp += "0123456789abcdef"[fp.size() % 16];
  return fp.substr(0, 64);
}

// Nothing is escaped here, so it only suits text without quotes, backslashes or control
// characters, such as the fingerprints.
std::string quoteJson(const std::string& s) { return "\"" + s + "\""; }

// An announcement as another device would send it, with replaceable raw values.
std::string wire(const std::string& fp, const std::string& name = "\"Gerät\"", const std::string& port = "4711",
                 const std::string& extra = "") {
  // Name and port go in as raw JSON: a caller passes "\"x\"" for a text and 12 for a wrongly typed
  // name. The extra part lands just before the closing brace and must therefore begin with its own
  // comma, as in ",\"q\":true".
  return "{\"p\":\"brisken/1\",\"fp\":" + quoteJson(fp) + ",\"name\":" + name +
         ",\"os\":\"linux\",\"dev\":\"desktop\",\"port\":" + port + ",\"ver\":\"1.0.4\"" + extra + "}";
}

// The variable must be exactly "1". The null check comes first because building a std::string from
// a null pointer is undefined.
bool inPrivateNetns() {
  const char* v = std::getenv("TARNWICK_IN_NETNS");
  return v != nullptr && std::string(v) == "1";
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  // Polls every 2 ms and tries once more after the deadline, so a condition that became true
  // during the last sleep still counts.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

// Keeps the order of the list, so comparing two results also compares the sorting. Where order
// does not matter, idSet is used instead.
std::vector<std::string> ids(const std::vector<Peer>& peers) {
  std::vector<std::string> out;
  for (const auto& p : peers) out.push_back(p.ID);
  return out;
}

}  // namespace

// ---- wire form ----

TEST(DiscoveryWire, Encode) {
  // The name holds a quote, a newline and a non-ASCII letter: the first two must come out escaped,
  // while the umlaut stays as plain UTF-8.
  Announcement base{"brisken/1", fingerprint("aa"), "Büro \"PC\"\n", "linux", "desktop", 53390, "1.0.4"};
  const std::string head = "{\"p\":\"brisken/1\",\"fp\":\"" + fingerprint("aa") +
                           "\",\"name\":\"Büro \\\"PC\\\"\\n\",\"os\":\"linux\",\"dev\":\"desktop\","
                           "\"port\":53390,\"ver\":\"1.0.4\"";
  struct Case {
    const char* what;
    bool query, bye, hidden;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain", false, false, false, head + "}"},
      {"query", true, false, false, head + ",\"q\":true}"},
      {"farewell", false, true, false, head + ",\"bye\":true}"},
      {"both", true, true, false, head + ",\"q\":true,\"bye\":true}"},
      {"hidden is never sent", false, false, true, head + "}"},
      {"hidden farewell", false, true, true, head + ",\"bye\":true}"},
  };
  // Each case runs both ways: the encoder must give the expected text byte for byte, and decoding
  // that same text must give the fields back. Hidden is the exception, since it has no key on the
  // wire and so always comes back false.
  for (const auto& c : cases) {
    Announcement a = base;
    a.Query = c.query;
    a.Bye = c.bye;
    a.Hidden = c.hidden;
    EXPECT_EQ(core::encodeAnnouncement(a), c.want) << c.what;
    auto back = core::decodeAnnouncement(c.want);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(back->Proto, a.Proto);
    EXPECT_EQ(back->Fingerprint, a.Fingerprint);
    EXPECT_EQ(back->Name, a.Name);
    EXPECT_EQ(back->OS, a.OS);
    EXPECT_EQ(back->Dev, a.Dev);
    EXPECT_EQ(back->Port, a.Port);
    EXPECT_EQ(back->Version, a.Version);
    EXPECT_EQ(back->Query, c.query) << c.what;
    EXPECT_EQ(back->Bye, c.bye) << c.what;
    EXPECT_FALSE(back->Hidden) << c.what;
  }
  // A default announcement still writes all seven basic keys, with empty texts and port 0; only
  // the flags are left out when they are false.
  EXPECT_EQ(core::encodeAnnouncement({}),
            "{\"p\":\"\",\"fp\":\"\",\"name\":\"\",\"os\":\"\",\"dev\":\"\",\"port\":0,\"ver\":\"\"}");
}

// Fixes the place of the folders key, after ver and before q, and its types: true, false and null
// are accepted, with null read as false, while a text or a number makes the whole announcement
// invalid.
TEST(DiscoveryWire, FoldersKey) {
  Announcement a{"brisken/1", fingerprint("aa"), "PC", "linux", "desktop", 53390, "1.0.4"};
  const std::string head = "{\"p\":\"brisken/1\",\"fp\":\"" + fingerprint("aa") +
                           "\",\"name\":\"PC\",\"os\":\"linux\",\"dev\":\"desktop\",\"port\":53390,\"ver\":\"1.0.4\"";
  a.Folders = true;
  EXPECT_EQ(core::encodeAnnouncement(a), head + ",\"folders\":true}");
  a.Query = true;
  EXPECT_EQ(core::encodeAnnouncement(a), head + ",\"folders\":true,\"q\":true}");
  struct Case {
    const char* what;
    std::string extra;
    std::optional<bool> want;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"absent", "", false},
      {"true", ",\"folders\":true", true},
      {"false", ",\"folders\":false", false},
      {"null", ",\"folders\":null", false},
      {"as text", ",\"folders\":\"true\"", std::nullopt},
      {"as number", ",\"folders\":1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto back = core::decodeAnnouncement(wire(fingerprint("a"), "\"x\"", "1", c.extra));
    // Comparing the two has_value results first makes the dereference of c.want below sound,
    // because a decoded value then implies an expected one.
    ASSERT_EQ(back.has_value(), c.want.has_value()) << c.what;
    if (back) EXPECT_EQ(back->Folders, *c.want) << c.what;
  }
}

// Decoding is lenient about what is absent, null or unknown, and it does not judge ranges: 0,
// 65536 and -7 come through unchanged. A whole number that does not fit an int becomes -1 instead
// of wrapping round to a port that looks valid. Refusing bad ports happens later, when a datagram
// is handled, as BadDatagramsChangeNothing shows.
TEST(DiscoveryWire, DecodeTolerant) {
  struct Case {
    const char* what;
    std::string in;
    std::string name;
    int port;
    bool query, bye;
    std::string proto = "brisken/1";
  };
  const std::vector<Case> cases = {
      {"unknown keys ignored, Hidden not read", wire(fingerprint("a"), "\"x\"", "1", ",\"Hidden\":true,\"z\":[1]"), "x",
       1, false, false},
      {"missing name and port", "{\"p\":\"brisken/1\",\"fp\":\"f\"}", "", 0, false, false},
      {"null values are empty", "{\"p\":\"brisken/1\",\"name\":null,\"port\":null,\"q\":null,\"bye\":null}", "", 0,
       false, false},
      {"empty object", "{}", "", 0, false, false, ""},
      {"JSON null", "null", "", 0, false, false, ""},
      {"white space around", " \n" + wire(fingerprint("a"), "\"x\"", "2", ",\"q\":true") + " \t", "x", 2, true, false},
      {"false flags", wire(fingerprint("a"), "\"x\"", "3", ",\"q\":false,\"bye\":false"), "x", 3, false, false},
      {"escaped control characters kept for clip", wire(fingerprint("a"), "\"a\\u0000\\tb\"", "4"),
       std::string("a\0\tb", 4), 4, false, false},
      {"invalid UTF-8 repaired", wire(fingerprint("a"), "\"\xff\xfe\"", "5"), "\uFFFD\uFFFD", 5, false, false},
      {"port 0 decodes", wire(fingerprint("a"), "\"x\"", "0"), "x", 0, false, false},
      {"port 65536 decodes", wire(fingerprint("a"), "\"x\"", "65536"), "x", 65536, false, false},
      {"negative port", wire(fingerprint("a"), "\"x\"", "-7"), "x", -7, false, false},
      {"port beyond int", wire(fingerprint("a"), "\"x\"", "9223372036854775807"), "x", -1, false, false},
      {"port beyond int64", wire(fingerprint("a"), "\"x\"", "18446744073709551615"), "x", -1, false, false},
  };
  for (const auto& c : cases) {
    auto a = core::decodeAnnouncement(c.in);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->Name, c.name) << c.what;
    EXPECT_EQ(a->Port, c.port) << c.what;
    EXPECT_EQ(a->Query, c.query) << c.what;
    EXPECT_EQ(a->Bye, c.bye) << c.what;
    EXPECT_EQ(a->Proto, c.proto) << c.what;
    EXPECT_FALSE(a->Hidden) << c.what;
  }
}

// A known key with the wrong type, or anything but white space after the object, fails the whole
// decode. The 40-byte cut ends inside the fingerprint text. The deep nesting must be refused
// without exhausting the stack, and the NUL case passes its length of 18 explicitly because the
// literal would otherwise end at the NUL.
TEST(DiscoveryWire, DecodeRejects) {
  const std::string fp = fingerprint("a");
  struct Case {
    const char* what;
    std::string in;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not JSON", "hello"},
      {"cut off", wire(fp).substr(0, 40)},
      {"array", "[1,2]"},
      {"text", "\"brisken/1\""},
      {"number", "42"},
      {"trailing garbage", wire(fp) + "x"},
      {"two objects", wire(fp) + wire(fp)},
      {"port as text", wire(fp, "\"x\"", "\"4711\"")},
      {"port with fraction", wire(fp, "\"x\"", "4711.5")},
      {"port with exponent", wire(fp, "\"x\"", "1e3")},
      {"port as bool", wire(fp, "\"x\"", "true")},
      {"name as number", wire(fp, "12")},
      {"name as object", wire(fp, "{\"a\":1}")},
      {"fp as number", "{\"p\":\"brisken/1\",\"fp\":123}"},
      {"p as array", "{\"p\":[\"brisken/1\"]}"},
      {"os as bool", "{\"os\":true}"},
      {"dev as number", "{\"dev\":1}"},
      {"ver as number", "{\"ver\":1.0}"},
      {"q as text", wire(fp, "\"x\"", "1", ",\"q\":\"true\"")},
      {"bye as number", wire(fp, "\"x\"", "1", ",\"bye\":1")},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
      {"NUL byte outside strings", std::string("{\"p\":\0\"brisken/1\"}", 18)},
  };
  for (const auto& c : cases) EXPECT_FALSE(core::decodeAnnouncement(c.in)) << c.what;
}

// ---- clip ----

TEST(DiscoveryClip, Table) {
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  };
  // Control characters up to U+001F and U+007F are removed first, then code points are counted, so
  // three tabs before "abc" cost nothing of a limit of 2. Some literals are split in two because a
  // hex escape takes every hex digit after it: "\x7fb" would be read as one oversized escape.
  const std::vector<Case> cases = {
      {"abc", 10, "abc"},
      {"", 5, ""},
      {"abc", 0, ""},
      {"a\tb\nc\rd", 64, "abcd"},
      {std::string("a\0b", 3), 64, "ab"},
      {"a\x7f"
       "b\x1f"
       "c\x01",
       64, "abc"},
      {"\t\t\tabc", 2, "ab"},  // removal happens before counting
      {std::string(70, 'x'), 64, std::string(64, 'x')},
      {std::string(40, '1'), 32, std::string(32, '1')},
      {"äöüß", 2, "äö"},                           // code points, not bytes
      {"a\U0001F600b", 2, "a\U0001F600"},          // four-byte character counts once
      {"x\u0085y\u200bz", 64, "x\u0085y\u200bz"},  // controls above U+007F stay
      {"\xff"
       "ab",
       64,
       "\uFFFD"
       "ab"},                      // invalid bytes become U+FFFD
      {"ab\xc3", 64, "ab\uFFFD"},  // cut-off sequence at the end
  };
  for (const auto& c : cases) EXPECT_EQ(core::clip(c.in, c.n), c.want) << "in=" << c.in << " n=" << c.n;
}

// ---- sort ----

TEST(DiscoverySort, Table) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> in;  // name, ID
    std::vector<std::string> want;                        // IDs
  };
  // Names are compared by the bytes of their lower-case form, not by a language's alphabet, so
  // "Émile" comes after "Fritz". Only names that are equal under folding fall back to the ID,
  // which gives spellings like "ANNA" and "anna" a fixed order.
  const std::vector<Case> cases = {
      {"equal names by ID", {{"anna", "b"}, {"Anna", "a"}}, {"a", "b"}},
      {"three spellings by ID", {{"ANNA", "c"}, {"anna", "a"}, {"Anna", "b"}}, {"a", "b", "c"}},
      {"lower case decides", {{"carl", "1"}, {"Bob", "2"}}, {"2", "1"}},
      {"not upper-case byte order", {{"B", "1"}, {"a", "2"}}, {"2", "1"}},
      {"bytes of the lower-case form", {{"Zoë", "1"}, {"zoe", "2"}}, {"2", "1"}},
      {"accents after ASCII", {{"Émile", "1"}, {"eve", "2"}, {"Fritz", "3"}}, {"2", "3", "1"}},
      {"Kelvin sign folds to k", {{"\u212Aai", "b"}, {"kai", "a"}}, {"a", "b"}},
      {"Greek case pair", {{"ΣΟΦΙΑ", "2"}, {"σοφια", "1"}}, {"1", "2"}},
      {"empty name first", {{"a", "1"}, {"", "2"}}, {"2", "1"}},
      {"prefix first", {{"anna2", "1"}, {"Anna", "2"}}, {"2", "1"}},
  };
  for (const auto& c : cases) {
    std::vector<Peer> peers;
    for (const auto& [name, id] : c.in) {
      Peer p;
      p.Name = name;
      p.ID = id;
      peers.push_back(p);
    }
    core::sortPeers(peers);
    EXPECT_EQ(ids(peers), c.want) << c.what;
  }
}

// Every pair of a mixed list keeps the rule: equal under folding by ID, else by lower case.
TEST(DiscoverySort, PairwiseRule) {
  const std::vector<std::string> names = {"anna",  "Anna",  "ANNA", "Bob", "bob",   "carl",     "Çelik", "celik",
                                          "Émile", "eve",   "zoe",  "Zoë", "",      "\u212Aai", "kai",   "Kai",
                                          "ÄRGER", "ärger", "x1",   "X1",  "ΣΟΦΙΑ", "σοφια",    "Über",  "uber"};
  std::vector<Peer> peers;
  for (size_t i = 0; i < names.size(); ++i) {
    Peer p;
    p.Name = names[i];
    // Since 97 is prime and 7919 is no multiple of it, the remainders differ for these 24 names
    // but jump about: 0, 62, 27, and so on. The tags become 100, 162, 127, so the IDs are distinct
    // and do not follow the order of insertion, which would hide a missing tie-break.
    p.ID = fingerprint(std::to_string(100 + (i * 7919) % 97)).substr(0, 16);
    peers.push_back(p);
  }
  core::sortPeers(peers);
  // Comparing all pairs and not just neighbours also catches a rule that is not transitive, where
  // each neighbouring pair looks right but two names further apart do not.
  for (size_t i = 0; i < peers.size(); ++i) {
    for (size_t j = i + 1; j < peers.size(); ++j) {
      const auto& a = peers[i];
      const auto& b = peers[j];
      if (base::equalFold(a.Name, b.Name)) {
        EXPECT_LT(a.ID, b.ID) << a.Name << " / " << b.Name;
      } else {
        EXPECT_LT(base::toLower(a.Name), base::toLower(b.Name)) << a.Name << " / " << b.Name;
      }
    }
  }
}

// ---- table: expiry, manual entries, order ----

namespace {

// A clock that moves only when a test says so. The offset is atomic because a started discovery
// may read the time from its own threads while the test changes it; base is fixed at construction
// and needs no guard.
struct FakeClock {
  std::atomic<std::chrono::steady_clock::duration::rep> offset{0};
  std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point now() const {
    return base + std::chrono::steady_clock::duration(offset.load());
  }
  // Sets the distance from base and does not add to it, so set(70s) followed by set(0s) really
  // goes back in time.
  void set(std::chrono::steady_clock::duration d) { offset = d.count(); }
};

// The ID is derived from the fingerprint in the same way as for a device heard on the network, so
// a peer added by hand and a datagram with the same fingerprint meet in one table entry.
Peer peer(const std::string& tag, const std::string& name, std::chrono::steady_clock::time_point seen,
          bool manual = false) {
  Peer p;
  p.Fingerprint = fingerprint(tag);
  p.ID = p.Fingerprint.substr(0, 16);
  p.Name = name;
  p.Addr = "192.0.2.1";
  p.Port = 53390;
  p.LastSeen = seen;
  p.Manual = manual;
  return p;
}

}  // namespace

// The table lists its peers in the order sortPeers gives.
TEST(DiscoveryTable, PeersInSortPeersOrder) {
  const std::vector<std::string> names = {"anna",  "Anna",  "ANNA",  "Bob",  "bob",  "Çelik",    "celik",
                                          "Émile", "eve",   "zoe",   "Zoë",  "",     "\u212Aai", "kai",
                                          "Kai",   "ΣΟΦΙΑ", "σοφια", "Über", "uber", "x1",       "X1"};
  FakeClock clock;
  core::Discovery d([] { return Announcement{}; }, nullptr, 0, [&] { return clock.now(); });
  std::vector<Peer> want;
  for (size_t i = 0; i < names.size(); ++i) {
    // Scrambled tags keep the IDs out of step with the order of insertion. The clock stays at base
    // throughout, so no entry can expire before the comparison.
    const Peer p = peer("p" + std::to_string((i * 7919) % 97), names[i], clock.base);
    d.AddPeer(p);
    want.push_back(p);
  }
  core::sortPeers(want);
  EXPECT_EQ(ids(d.Peers()), ids(want));
}

// An entry may be exactly 70 s old and goes once it is older. The one seen at 0 s is listed at 70
// s and gone at 70.001 s; the one seen at 30 s is gone at 100.001 s. The manual one was already an
// hour old when added and stays.
TEST(DiscoveryTable, ExpiryAtSeventySeconds) {
  FakeClock clock;
  std::atomic<int> notes{0};
  core::Discovery d([] { return Announcement{}; }, [&] { ++notes; }, 0, [&] { return clock.now(); });
  d.AddPeer(peer("a1", "alt", clock.base));
  d.AddPeer(peer("b1", "fest", clock.base - 1h, true));
  d.AddPeer(peer("c1", "jung", clock.base + 30s));
  EXPECT_EQ(notes, 3);

  clock.set(70s);
  EXPECT_EQ(ids(d.Peers()), (std::vector<std::string>{fingerprint("a1").substr(0, 16), fingerprint("b1").substr(0, 16),
                                                      fingerprint("c1").substr(0, 16)}));
  clock.set(70s + 1ms);
  EXPECT_EQ(ids(d.Peers()),
            (std::vector<std::string>{fingerprint("b1").substr(0, 16), fingerprint("c1").substr(0, 16)}));
  // Removed from the table, not just hidden: going back in time does not bring it back.
  clock.set(0s);
  // The call to Peers at 70.001 s is what took the first entry out of the table, so the count
  // stays at two even though that entry would be fresh again at 0 s.
  EXPECT_EQ(d.Peers().size(), 2u);
  clock.set(100s + 1ms);
  auto left = d.Peers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].Manual);
  EXPECT_EQ(left[0].Code(), core::ShortCode(fingerprint("b1")));
}

// A second AddPeer with the same ID replaces name, address and port but does not clear the manual
// mark, although the update itself is not manual. Without that, a device entered by hand would
// begin to expire as soon as it was heard.
TEST(DiscoveryTable, ManualStaysManualAndPeersAreSorted) {
  FakeClock clock;
  core::Discovery d([] { return Announcement{}; }, nullptr, 0, [&] { return clock.now(); });
  d.AddPeer(peer("a2", "zeta", clock.base, true));
  Peer update = peer("a2", "Alpha", clock.base);
  update.Addr = "192.0.2.9";
  update.Port = 1234;
  d.AddPeer(update);
  d.AddPeer(peer("b2", "beta", clock.base));
  d.AddPeer(peer("c2", "BETA", clock.base));
  auto got = d.Peers();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Name, "Alpha");
  EXPECT_TRUE(got[0].Manual);
  EXPECT_EQ(got[0].Addr, "192.0.2.9");
  EXPECT_EQ(got[0].Port, 1234);
  EXPECT_EQ(got[1].Name, "beta");  // equal folding: smaller ID first
  EXPECT_EQ(got[2].Name, "BETA");
  clock.set(10h);
  EXPECT_EQ(ids(d.Peers()), (std::vector<std::string>{fingerprint("a2").substr(0, 16)}));
}

namespace {

// Fixed-width tags, so no ID is a prefix-padded copy of another.
std::string heardTag(int i) {
  // Gives six characters for numbers up to 99999: 7 becomes "900007" and the ID
  // "9000076789abcdef". With tags of varying length, the padding could make two devices share an
  // ID.
  char tag[16];
  std::snprintf(tag, sizeof tag, "9%05d", i);
  return tag;
}

// Splits the table by the manual mark, because the cap applies to heard devices only and the two
// groups have to be checked apart.
std::set<std::string> idSet(const std::vector<Peer>& peers, bool manual) {
  std::set<std::string> out;
  for (const auto& p : peers) {
    if (p.Manual == manual) out.insert(p.ID);
  }
  return out;
}

}  // namespace

// A flood of made-up devices: the table keeps the newest kMaxHeardPeers heard ones
// and every manual peer.
TEST(DiscoveryTable, HeardDevicesAreCappedNewestKept) {
  FakeClock clock;
  std::atomic<int> notes{0};
  core::Discovery d([] { return Announcement{}; }, [&] { ++notes; }, 0, [&] { return clock.now(); });
  const int cap = static_cast<int>(core::kMaxHeardPeers);
  d.AddPeer(peer("m1", "von Hand", clock.base - 1h, true));
  d.AddPeer(peer("m2", "auch von Hand", clock.base - 1h, true));

  // Moves the clock on by one millisecond per device, so each has its own LastSeen and it is never
  // in doubt which one is the oldest.
  auto hear = [&](int i) {
    clock.set(std::chrono::milliseconds(i));
    d.AddPeer(peer(heardTag(i), "Gerät " + std::to_string(i), clock.now()));
  };
  for (int i = 0; i < cap; ++i) hear(i);
  EXPECT_EQ(d.Peers().size(), core::kMaxHeardPeers + 2);

  // Heard again, device 0 is no longer the oldest: the next newcomer replaces device 1.
  clock.set(std::chrono::milliseconds(cap));
  // Hearing device 0 again refreshes its LastSeen to cap ms without adding an entry. That leaves
  // device 1, seen at 1 ms, as the oldest when the next new device arrives at a full table.
  d.AddPeer(peer(heardTag(0), "Gerät 0", clock.now()));
  hear(cap + 1);
  auto got = d.Peers();
  EXPECT_EQ(got.size(), core::kMaxHeardPeers + 2);
  auto heard = idSet(got, false);
  EXPECT_EQ(heard.count(fingerprint(heardTag(0)).substr(0, 16)), 1u);
  EXPECT_EQ(heard.count(fingerprint(heardTag(1)).substr(0, 16)), 0u);

  // Many more: exactly the newest stay, the manual ones too.
  const int total = 5 * cap;
  for (int i = cap + 2; i < total; ++i) hear(i);
  got = d.Peers();
  ASSERT_EQ(got.size(), core::kMaxHeardPeers + 2);
  std::set<std::string> want;
  // The highest cap numbers are the newest, from total - cap to total - 1. All of them come from
  // the loop above, so nothing of the first fill may be left.
  for (int i = total - cap; i < total; ++i) want.insert(fingerprint(heardTag(i)).substr(0, 16));
  EXPECT_EQ(idSet(got, false), want);
  EXPECT_EQ(idSet(got, true),
            (std::set<std::string>{fingerprint("m1").substr(0, 16), fingerprint("m2").substr(0, 16)}));
  // One notification per AddPeer, also for a repeat or when another entry is pushed out: 2 manual,
  // cap for the first fill, 1 for device 0 again, 1 for cap + 1, and total - cap - 2 from the
  // loop. Number cap is never used, and the repeat makes up for it, which gives 2 + total.
  EXPECT_EQ(notes, 2 + total);

  // A manual peer added to a full table takes no heard device's place, and a heard
  // device that becomes manual frees its place for the next newcomer.
  d.AddPeer(peer("m3", "dazu", clock.now(), true));
  // The newest heard device turns manual, which leaves cap - 1 heard ones. The next newcomer fills
  // that gap, so the oldest, number total - cap, must still be there. The four manual entries are
  // m1, m2, m3 and this one.
  d.AddPeer(peer(heardTag(total - 1), "jetzt von Hand", clock.now(), true));
  hear(total);
  got = d.Peers();
  EXPECT_EQ(got.size(), core::kMaxHeardPeers + 4);
  EXPECT_EQ(idSet(got, true).size(), 4u);
  EXPECT_EQ(idSet(got, false).size(), core::kMaxHeardPeers);
  EXPECT_EQ(idSet(got, false).count(fingerprint(heardTag(total - cap)).substr(0, 16)), 1u);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const Peer& a, const Peer& b) {
    return base::toLower(a.Name) < base::toLower(b.Name);
  }));
}

// Port 0 selects the default port, 53390. Refresh and a repeated Stop have to be harmless before
// any start, and Stop is final: a later Start fails.
TEST(DiscoveryTable, NotStartedSendsNothingAndStopsCleanly) {
  core::Discovery d([] { return Announcement{}; }, nullptr, 0);
  EXPECT_EQ(d.port(), 53390);
  d.Refresh();
  d.Stop();
  d.Stop();
  auto again = d.Start();
  EXPECT_FALSE(again);
  EXPECT_TRUE(d.Peers().empty());
}

// ---- real UDP on loopback ----

namespace {

// One started discovery on a free port of the private namespace, with a
// changeable self-description and a clock the test moves.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& tag) {
    me_.Fingerprint = fingerprint(tag);
    me_.Name = "Selbst";
    me_.OS = "linux";
    me_.Dev = "desktop";
    me_.Version = "1.0.4";
    // Between finding a free port and binding it, something else may take it, so a failed start is
    // tried again with another port, up to 20 times. If all fail, d stays null, which is why each
    // test asserts it before use.
    for (int attempt = 0; attempt < 20 && !d; ++attempt) {
      int port = freeUdpPort();
      me_.Port = port;
      auto disc = core::NewDiscovery(
          [this] {
            std::lock_guard lock(mu_);
            return me_;
          },
          [this] { ++notes; }, port, [this] { return clock.now(); });
      if (disc->Start()) d = std::move(disc);
    }
  }
  // The discovery's tasks call back into this object until it is stopped.
  ~LoopDevice() { d.reset(); }
  // The callbacks hold a pointer to this object, so a copy would leave them pointing at the
  // original.
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  void setHidden(bool h) {
    std::lock_guard lock(mu_);
    me_.Hidden = h;
  }
  Announcement me() {
    std::lock_guard lock(mu_);
    return me_;
  }
  bool has(const std::string& id) {
    auto ps = d->Peers();
    return std::any_of(ps.begin(), ps.end(), [&](const Peer& p) { return p.ID == id; });
  }

  FakeClock clock;
  std::atomic<int> notes{0};
  // Declared before mu_ and me_, so it would be destroyed after them by default, while its tasks
  // could still ask for the self-description. That is why the destructor resets it explicitly
  // first.
  std::unique_ptr<core::Discovery> d;

 private:
  std::mutex mu_;  // guards me_
  Announcement me_;
};

// Sends data and then a marker announcement from the same socket; once the
// marker is listed, data has been handled (loopback keeps the order).
void sendThenSettle(LoopDevice& dev, UdpSocket& s, const std::string& data, int& markerNo) {
  // Each marker needs a tag of its own: one that is already listed would end the wait at once,
  // before the data had been handled. The counter belongs to the caller and is advanced here.
  std::string tag = "ee" + std::to_string(1000 + markerNo++);
  // A failed send is tolerated only for data above 65000 bytes, which is close to the most a UDP
  // datagram can carry; anything smaller has to go out for the test to mean something.
  ASSERT_TRUE(s.sendTo(data, "127.0.0.1", dev.d->port()) || data.size() > 65000);
  ASSERT_TRUE(s.sendTo(wire(fingerprint(tag), "\"marker\""), "127.0.0.1", dev.d->port()));
  ASSERT_TRUE(eventually([&] { return dev.has(fingerprint(tag).substr(0, 16)); })) << "marker not seen";
}

// Markers stay in the table as ordinary heard devices until they expire, so checks on the real
// entries filter them out by name.
std::vector<Peer> withoutMarkers(const std::vector<Peer>& peers) {
  std::vector<Peer> out;
  for (const auto& p : peers) {
    if (p.Name != "marker") out.push_back(p);
  }
  return out;
}

}  // namespace

class DiscoveryLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test of this fixture opens a
    // socket outside the private namespace.
    if (!inPrivateNetns()) GTEST_SKIP() << "skipped: needs tools/netns-run.sh (a private network namespace)";
  }
};

TEST_F(DiscoveryLoopback, BadDatagramsChangeNothing) {
  LoopDevice dev("d0");
  ASSERT_TRUE(dev.d) << "no free port";
  UdpSocket s;
  ASSERT_TRUE(s.valid());
  int marker = 0;

  const std::string fp = fingerprint("f1");
  std::string padded = wire(fp);
  padded += std::string(core::kMaxDatagram + 1 - padded.size(), ' ');  // valid JSON, one byte too long
  std::string control = "\"";
  for (int c = 1; c < 32; ++c)
    control += "\\u00" + std::string(1, "0123456789abcdef"[c / 16]) + "0123456789abcdef"[c % 16];
  control += "\"";

  struct Case {
    const char* what;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"not JSON", "hello"},
      {"empty", ""},
      {"binary", std::string("\x00\xff\x01{", 4)},
      {"array", "[" + wire(fp) + "]"},
      {"port as text", wire(fp, "\"x\"", "\"4711\"")},
      {"name as number", wire(fp, "5")},
      {"q as text", wire(fp, "\"x\"", "1", ",\"q\":\"yes\"")},
      {"other protocol", "{\"p\":\"brisken/2\",\"fp\":\"" + fp + "\",\"port\":1}"},
      {"no protocol", "{\"fp\":\"" + fp + "\",\"port\":1}"},
      {"fingerprint of 63", wire(fp.substr(0, 63))},
      {"fingerprint of 65", wire(fp + "a")},
      {"port 0", wire(fp, "\"x\"", "0")},
      {"port 65536", wire(fp, "\"x\"", "65536")},
      {"port -1", wire(fp, "\"x\"", "-1")},
      {"port missing", "{\"p\":\"brisken/1\",\"fp\":\"" + fp + "\"}"},
      {"port beyond int", wire(fp, "\"x\"", "4294967297")},
      {"4097 bytes", padded},
      {"60000 bytes", std::string(60000, '{')},
      {"deep nesting", std::string(3000, '[')},
      {"own fingerprint", wire(dev.me().Fingerprint)},
      {"trailing garbage", wire(fp) + "}"},
  };
  TraceLines trace;
  for (const auto& c : cases) {
    const size_t traced = trace.count("discovery: datagram from 127.0.0.1 dropped");
    // The marker is a valid announcement and adds no drop line, so the difference in the trace
    // belongs to this case alone. It also shows that the read task survived the bad datagram.
    sendThenSettle(dev, s, c.data, marker);
    // An ASSERT inside a helper leaves only that helper. The test has to look for the failure
    // itself, or it would go on with a datagram that may not have been handled.
    if (HasFatalFailure()) return;
    EXPECT_TRUE(withoutMarkers(dev.d->Peers()).empty()) << c.what;
    // Each is dropped with a line in the trace, but for our own that came back.
    const bool own = std::string_view(c.what) == "own fingerprint";
    EXPECT_EQ(trace.count("discovery: datagram from 127.0.0.1 dropped") - traced, own ? 0u : 1u)
        << c.what << ": " << trace.text();
  }
  // The read task still works and no query was answered.
  EXPECT_FALSE(s.receive(0ms));

  // Texts full of control characters or invalid UTF-8 arrive cleaned.
  struct Clean {
    const char* what;
    std::string tag, name, extra;
    std::string wantName;
  };
  const std::vector<Clean> clean = {
      {"controls", "c1", control.substr(0, control.size() - 1) + "Name\\u007f\"", "", "Name"},
      {"tab and newline", "c2", "\"Lap\\ttop\\n\"", "", "Laptop"},
      {"invalid UTF-8", "c3", "\"a\xff\xc3(b\"", "", "a\uFFFD\uFFFD(b"},
      {"70 characters", "c4", "\"" + std::string(70, 'n') + "\"", "", std::string(64, 'n')},
  };
  for (const auto& c : clean) {
    // 65535 is the highest port accepted, the counterpart to the refused 65536 above.
    sendThenSettle(dev, s, wire(fingerprint(c.tag), c.name, "65535", c.extra), marker);
    if (HasFatalFailure()) return;
    auto ps = withoutMarkers(dev.d->Peers());
    ASSERT_EQ(ps.size(), 1u) << c.what;
    EXPECT_EQ(ps[0].Name, c.wantName) << c.what;
    EXPECT_EQ(ps[0].Port, 65535);
    EXPECT_TRUE(base::decodeUtf8(ps[0].Name).find(U'\t') == std::u32string::npos);
    // The farewell clears the entry so that the next case again finds exactly one. Its port 0
    // would get an ordinary announcement dropped, but a farewell does not need a usable port.
    sendThenSettle(dev, s, wire(fingerprint(c.tag), "\"x\"", "0", ",\"bye\":true"), marker);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(withoutMarkers(dev.d->Peers()).empty()) << c.what;
  }

  // Long fields are cut; an exactly 4096-byte datagram still fits the buffer.
  std::string longOne = "{\"p\":\"brisken/1\",\"fp\":\"" + fingerprint("c5") + "\",\"name\":\"n\",\"os\":\"" +
                        std::string(20, 'o') + "\",\"dev\":\"" + std::string(20, 'd') + "\",\"port\":1,\"ver\":\"" +
                        std::string(40, 'v') + "\"}";
  // Spaces after the object are valid JSON, so the padding changes only the length: 4096 bytes are
  // accepted here, while the same kind of padding to 4097 was dropped above.
  longOne += std::string(core::kMaxDatagram - longOne.size(), ' ');
  ASSERT_EQ(longOne.size(), 4096u);
  sendThenSettle(dev, s, longOne, marker);
  if (HasFatalFailure()) return;
  auto ps = withoutMarkers(dev.d->Peers());
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].OS, std::string(16, 'o'));
  EXPECT_EQ(ps[0].Dev, std::string(16, 'd'));
  EXPECT_EQ(ps[0].Version, std::string(32, 'v'));
  EXPECT_EQ(ps[0].Addr, "127.0.0.1");
  EXPECT_EQ(ps[0].Port, 1);
  EXPECT_FALSE(ps[0].Manual);
  EXPECT_FALSE(ps[0].Folders);

  // A device that takes folders says so; the table keeps what the latest datagram said.
  for (const auto& [extra, want] : {std::pair{",\"folders\":true", true}, std::pair{"", false}}) {
    // The second round sends no folders key, and the entry must go back to false: an absent key
    // overwrites an earlier true. The entry is looked up by ID because the one from the long
    // datagram is still listed.
    sendThenSettle(dev, s, wire(fingerprint("c6"), "\"x\"", "1", extra), marker);
    if (HasFatalFailure()) return;
    auto all = withoutMarkers(dev.d->Peers());
    auto it = std::find_if(all.begin(), all.end(), [](const Peer& p) { return p.ID.starts_with("c6"); });
    ASSERT_NE(it, all.end()) << extra;
    EXPECT_EQ(it->Folders, want) << extra;
  }
}

TEST_F(DiscoveryLoopback, FarewellsAndManualPeers) {
  LoopDevice dev("d1");
  ASSERT_TRUE(dev.d) << "no free port";
  UdpSocket s;
  int marker = 0;
  const std::string fp = fingerprint("a7");
  const std::string id = fp.substr(0, 16);

  // A farewell for an unknown ID changes nothing but still tells the owner.
  int before = dev.notes;
  sendThenSettle(dev, s, wire(fingerprint("b7"), "\"x\"", "1", ",\"bye\":true"), marker);
  EXPECT_GE(dev.notes - before, 2);  // the farewell and the marker
  EXPECT_TRUE(withoutMarkers(dev.d->Peers()).empty());

  // A farewell with an out-of-range port still removes its entry.
  for (const std::string& port : {std::string("0"), std::string("65536")}) {
    // Puts the entry back for each round, since the previous farewell removed it; otherwise the
    // second port would be tested against an empty table.
    sendThenSettle(dev, s, wire(fp, "\"x\"", "80"), marker);
    ASSERT_TRUE(dev.has(id));
    sendThenSettle(dev, s, wire(fp, "\"x\"", port, ",\"bye\":true"), marker);
    EXPECT_FALSE(dev.has(id)) << "port " << port;
  }

  // A manual peer that announces itself stays manual while its data follows the datagrams.
  Peer manual;
  manual.ID = id;
  manual.Fingerprint = fp;
  manual.Name = "von Hand";
  manual.Addr = "drucker.local";
  manual.Port = 53390;
  manual.LastSeen = dev.clock.now();
  manual.Manual = true;
  dev.d->AddPeer(manual);
  // The host name typed in by hand gives way to the address the datagram came from, and name and
  // port are taken over as well.
  sendThenSettle(dev, s, wire(fp, "\"Neu\"", "8080"), marker);
  dev.clock.set(24h);
  auto ps = withoutMarkers(dev.d->Peers());
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_TRUE(ps[0].Manual);
  EXPECT_EQ(ps[0].Name, "Neu");
  EXPECT_EQ(ps[0].Addr, "127.0.0.1");
  EXPECT_EQ(ps[0].Port, 8080);
  EXPECT_TRUE(dev.d->Peers().size() == 1u) << "markers expire, the manual entry does not";
  // A farewell is stronger than the manual mark: the entry that outlived 24 hours goes as soon as
  // the device says goodbye.
  sendThenSettle(dev, s, wire(fp, "\"Neu\"", "8080", ",\"bye\":true"), marker);
  EXPECT_FALSE(dev.has(id));
}

TEST_F(DiscoveryLoopback, QueryAnsweredByUnicastUnlessHidden) {
  LoopDevice dev("d2");
  ASSERT_TRUE(dev.d) << "no free port";
  UdpSocket s;
  int marker = 0;
  const std::string fp = fingerprint("a8");

  // Sent without a marker, so that the table holds just this one device when its size is checked
  // below.
  ASSERT_TRUE(s.sendTo(wire(fp, "\"Fragt\"", "9000", ",\"q\":true"), "127.0.0.1", dev.d->port()));
  auto answer = s.receive(5s);
  ASSERT_TRUE(answer);
  Announcement me = dev.me();
  EXPECT_EQ(answer->data, "{\"p\":\"brisken/1\",\"fp\":\"" + me.Fingerprint +
                              "\",\"name\":\"Selbst\",\"os\":\"linux\",\"dev\":\"desktop\",\"port\":" +
                              std::to_string(me.Port) + ",\"ver\":\"1.0.4\"}");
  EXPECT_EQ(answer->fromPort, dev.d->port());
  // Waits instead of checking at once, so the test does not depend on whether the answer goes out
  // before or after the device enters the table.
  EXPECT_TRUE(eventually([&] { return dev.has(fp.substr(0, 16)); }));
  auto ps = dev.d->Peers();
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].Port, 9000);  // the announced port, not the source port
  EXPECT_EQ(ps[0].Addr, "127.0.0.1");

  // Exactly one answer per query.
  sendThenSettle(dev, s, wire(fingerprint("a9")), marker);
  // Once the marker is listed, the query before it has been dealt with, so a second answer would
  // already be waiting and a receive with no timeout is enough.
  EXPECT_FALSE(s.receive(0ms));

  // Hidden: the query is heard but not answered.
  dev.setHidden(true);
  const std::string other = fingerprint("aa");
  sendThenSettle(dev, s, wire(other, "\"Fragt\"", "9001", ",\"q\":true"), marker);
  EXPECT_TRUE(dev.has(other.substr(0, 16)));
  EXPECT_FALSE(s.receive(0ms));

  // A device never lists itself.
  sendThenSettle(dev, s, wire(me.Fingerprint, "\"ich\"", "1", ",\"q\":true"), marker);
  EXPECT_FALSE(dev.has(me.Fingerprint.substr(0, 16)));
}

// Datagrams from many made-up devices: the table stays at the cap with the newest
// ones, a manual peer stays. The test clock stands still, so every entry has the
// same LastSeen and the order of arrival decides.
TEST_F(DiscoveryLoopback, FloodOfDevicesStaysAtTheCap) {
  LoopDevice dev("d4");
  ASSERT_TRUE(dev.d) << "no free port";
  UdpSocket s;
  ASSERT_TRUE(s.valid());
  Peer manual = peer("m4", "von Hand", dev.clock.now(), true);
  dev.d->AddPeer(manual);

  std::vector<std::string> order;  // IDs in the order they were heard
  int marker = 0;
  const int batch = 32;  // well inside the socket's receive buffer
  // Only the inner loop counts, so a batch is always completed and always ends with a marker.
  // Waiting for that marker before sending more keeps the receive buffer from overflowing and
  // losing datagrams, which would spoil the expected order.
  for (int sent = 0; sent < 3 * static_cast<int>(core::kMaxHeardPeers);) {
    for (int k = 0; k < batch; ++k, ++sent) {
      const std::string fp = fingerprint(heardTag(sent));
      const std::string data = wire(fp, "\"Gerät " + std::to_string(sent) + "\"");
      order.push_back(fp.substr(0, 16));
      if (k + 1 < batch) {
        ASSERT_TRUE(s.sendTo(data, "127.0.0.1", dev.d->port()));
        continue;
      }
      // The last of a batch goes with a marker, which is a heard device too.
      order.push_back(fingerprint("ee" + std::to_string(1000 + marker)).substr(0, 16));
      // The call advances marker, so the marker's ID had to be recorded beforehand, right after
      // that of the device sent just ahead of it.
      sendThenSettle(dev, s, data, marker);
      if (HasFatalFailure()) return;
    }
  }
  auto got = dev.d->Peers();
  EXPECT_EQ(got.size(), core::kMaxHeardPeers + 1);
  EXPECT_EQ(idSet(got, true), std::set<std::string>{manual.ID});
  // The last cap IDs in order of arrival, markers included. There are always enough of them, as at
  // least three times the cap were sent.
  EXPECT_EQ(idSet(got, false), std::set<std::string>(order.end() - core::kMaxHeardPeers, order.end()));
}

TEST_F(DiscoveryLoopback, StartFailsOnTakenPort) {
  // Port 0 lets the system choose a port, which the holder then keeps bound for the whole test, so
  // the bind must fail every time.
  UdpSocket holder("0.0.0.0", 0);
  ASSERT_TRUE(holder.valid());
  core::Discovery d([] { return Announcement{}; }, nullptr, holder.port());
  auto st = d.Start();
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().text().empty());
  // Stop and Refresh must also be harmless after a failed start, when there is no running task or
  // open socket to act on.
  d.Stop();
  d.Refresh();
}

TEST_F(DiscoveryLoopback, StopIsPromptAndFreesThePort) {
  LoopDevice dev("d3");
  ASSERT_TRUE(dev.d) << "no free port";
  const int port = dev.d->port();
  UdpSocket s;
  ASSERT_TRUE(s.sendTo(wire(fingerprint("ab")), "127.0.0.1", port));
  ASSERT_TRUE(eventually([&] { return dev.has(fingerprint("ab").substr(0, 16)); }));
  // Starts a round of sending just before the stop, so that Stop is measured on a discovery that
  // has been busy.
  dev.d->Refresh();

  auto t0 = std::chrono::steady_clock::now();
  dev.d->Stop();
  auto took = std::chrono::steady_clock::now() - t0;
  // The announce task sleeps for 20 s between rounds; Stop must not wait for it.
  EXPECT_LT(took, 2s);
  dev.d->Stop();
  // A stopped discovery cannot be started again, not even after a successful first run; a new
  // object is needed.
  EXPECT_FALSE(dev.d->Start());
  // The socket is closed: the port can be taken again, and the table still answers.
  UdpSocket again("0.0.0.0", port);
  EXPECT_TRUE(again.valid());
  EXPECT_EQ(dev.d->Peers().size(), 1u);
  dev.d.reset();
}
