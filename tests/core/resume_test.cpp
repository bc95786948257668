// Resuming broken transfers: the store of kept parts, the protocol's keys, and two
// nodes that break a send and go on with it.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstring>
#include <fstream>
#include <random>

#include "base/file.h"
#include "core/client.h"
#include "core/digest.h"
#include "core/leftovers.h"
#include "core/resume.h"
#include "core/resume_send.h"
#include "core/tls.h"
#include "node_fixture.h"

using namespace testnode;
namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

namespace {

// Builds a name of a fixed shape: partName(1) gives ".tarnwick-0000000000000001.part". The buffer
// holds the 16 hex digits and the closing zero byte. Small numbers thus give distinct names that
// the store takes for part files of the receiver's own.
std::string partName(int i) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016x", i);
  return std::string(".tarnwick-") + hex + ".part";
}

// Leaves the second field, the folder, empty. The one case that needs a folder builds its
// PartOwner directly.
core::PartOwner owner(const std::string& fp, const std::string& name, int64_t size, const std::string& key) {
  return core::PartOwner{fp, "", name, size, key};
}

}  // namespace

// Each refused case differs from the stored owner in exactly one field, so a claim that stopped
// comparing that field would fail here under the case's own text.
TEST(KeptParts, APartIsFoundOnlyByItsOwnDeviceAndFile) {
  TempDir d;
  const std::string part = d / partName(1);
  ASSERT_TRUE(base::writeFileAtomic(part, "0123456789", 0600));
  const auto mine = owner("fp-anna", "film.mkv", 100, "k1");
  struct Case {
    const char* what;
    core::PartOwner asked;
    bool found;
  } cases[] = {
      {"the same device and file", mine, true},
      {"another device", owner("fp-clara", "film.mkv", 100, "k1"), false},
      {"another name", owner("fp-anna", "film2.mkv", 100, "k1"), false},
      {"another size", owner("fp-anna", "film.mkv", 101, "k1"), false},
      {"another file of the sender", owner("fp-anna", "film.mkv", 100, "k2"), false},
      {"another folder", core::PartOwner{"fp-anna", "ordner", "film.mkv", 100, "k1"}, false},
  };
  // The index file is shared by all cases, while the store object is new for each one, so no claim
  // of an earlier case is still held in memory.
  for (const auto& c : cases) {
    core::KeptParts kept(d / "kept.json");
    // add() enters the part as in use. release(part, true) ends that use and keeps the entry,
    // which is what makes it open to a claim.
    kept.add(mine, part);
    kept.release(part, true);
    auto k = kept.claim(c.asked);
    EXPECT_EQ(k.has_value(), c.found) << c.what;
    if (k) {
      // Bytes is what lies on disk, the ten characters written above, and not the 100 the finished
      // file would have.
      EXPECT_EQ(k->Bytes, 10) << c.what;
      EXPECT_EQ(k->Path, part);
      // A claim holds the part until it is released, so two uploads cannot append to the same
      // file. The second claim comes back empty although the owner matches.
      EXPECT_FALSE(kept.claim(c.asked)) << "claimed twice";
      kept.release(part, true);
    }
  }
}

// Two marks are told apart here. Unchanged says that the file still bears the stamp left()
// recorded; hashOf() gives a hash state to go on from, which needs the same stamp and also a state
// that covers the whole part.
TEST(KeptParts, AClaimTellsWhetherThePartIsAsItsLastUploadLeftIt) {
  TempDir d;
  const std::string part = d / partName(1);
  ASSERT_TRUE(base::writeFileAtomic(part, "0123456789", 0600));
  const auto mine = owner("fp-anna", "film.mkv", 100, "k1");
  {
    core::KeptParts kept(d / "kept.json");
    kept.add(mine, part);
    kept.release(part, true);  // listed, but not as an upload left it: a receiver killed while writing
    // This claim is not released by hand: left() below ends it, as release() would, and records
    // the stamp besides. That is why the next claim succeeds.
    EXPECT_FALSE(kept.claim(mine)->Unchanged);
    core::Sha256 half;
    half.update("01234", 5);
    kept.left(part, half, 5);  // a write that failed half way: hashed less than is there
    EXPECT_TRUE(kept.claim(mine)->Unchanged);
    // The state covers 5 bytes and the file has 10. Going on from it would skip the bytes between,
    // so no state is handed out, though the stamp itself is good.
    EXPECT_FALSE(kept.hashOf(part));
    core::Sha256 all;
    all.update("0123456789", 10);
    kept.left(part, all, 10);
    EXPECT_TRUE(kept.claim(mine)->Unchanged);
    // Now 10 bytes are hashed and 10 are there, so the state is handed out, and it equals what
    // reading the file back would give.
    EXPECT_EQ(kept.hashOf(part)->hex(), core::hashPrefix(part, 10)->hex());
    kept.release(part, true);  // an offer that took nothing of it leaves stamp and state
    EXPECT_TRUE(kept.claim(mine)->Unchanged);
    EXPECT_TRUE(kept.hashOf(part));
    kept.release(part, true);
  }
  core::KeptParts kept(d / "kept.json");  // the stamp is in the index, the state is not
  EXPECT_TRUE(kept.claim(mine)->Unchanged);
  EXPECT_FALSE(kept.hashOf(part));
  kept.release(part, true);
  // Remembered so that each change below can start from the same write time, and so that the first
  // one can put it back after its write.
  const auto written = fs::last_write_time(part);
  struct Change {
    const char* what;
    std::function<void()> make;
  } changes[] = {
      {"a byte changed, its time kept",
       [&] {
         std::fstream io(part, std::ios::in | std::ios::out | std::ios::binary);
         io.put('x');
         io.close();
         fs::last_write_time(part, written);
       }},
      {"appended to", [&] { std::ofstream(part, std::ios::app) << "more"; }},
      {"only its time changed", [&] { fs::last_write_time(part, written + std::chrono::seconds(3)); }},
  };
  // In the first change the length stays 10 and the write time is restored, so neither gives it
  // away; the file's change time still does. The second alters the length, and the third alters
  // nothing but the time.
  for (const auto& c : changes) {
    ASSERT_TRUE(base::writeFileAtomic(part, "0123456789", 0600));
    fs::last_write_time(part, written);
    // Claim and then left() is the order an upload follows. It gives the fresh file a valid stamp
    // and a state of all ten bytes, so that whatever fails below is due to the change alone.
    kept.claim(mine);
    kept.left(part, core::hashPrefix(part, 10).value(), 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // file times move in ticks of a few ms
    c.make();
    auto k = kept.claim(mine);
    // A changed part is still found and claimed. It loses both marks, so its bytes have to be
    // hashed anew before anyone relies on them.
    ASSERT_TRUE(k) << c.what;
    EXPECT_FALSE(k->Unchanged) << c.what;
    EXPECT_FALSE(kept.hashOf(part)) << c.what;
    kept.release(part, true);
  }
}

TEST(KeptParts, TheIndexOutlivesTheProgramAndForgetsWhatWasPlaced) {
  TempDir d;
  const std::string part = d / partName(2), other = d / partName(3);
  ASSERT_TRUE(base::writeFileAtomic(part, "abc", 0600));
  ASSERT_TRUE(base::writeFileAtomic(other, "abcd", 0600));
  const auto a = owner("fp", "a.bin", 10, "ka"), b = owner("fp", "b.bin", 10, "kb");
  {
    core::KeptParts kept(d / "kept.json");
    // The entry must reach the index file with add() itself. If it were written on release, a
    // receiver killed in the middle of an upload would lose track of its part.
    kept.add(a, part);   // killed while writing: never released
    kept.add(b, other);  // placed
    // With false the entry is dropped instead of kept, as for a part that has become the finished
    // file.
    kept.release(other, false);
  }
  // Being in use is not carried over to a new store: the first part was never released, yet it can
  // be claimed here. Otherwise a part whose receiver was killed would stay locked for good.
  core::KeptParts again(d / "kept.json");
  EXPECT_EQ(again.paths(), std::set<std::string>{part});
  ASSERT_TRUE(again.claim(a));
  EXPECT_FALSE(again.claim(b));
  // An index that names something else than a part file of the receiver's own is ignored.
  ASSERT_TRUE(base::writeFileAtomic(d / "kept.json",
                                    R"({"parts":[{"path":")" + std::string(d / "wichtig.txt") +
                                        R"(","fp":"fp","dir":"","name":"a.bin","size":10,"key":"ka"}]})",
                                    0600));
  core::KeptParts edited(d / "kept.json");
  EXPECT_TRUE(edited.paths().empty());
  // Without an index nothing is kept.
  core::KeptParts none("");
  // With an empty index path add() does nothing, so callers need no check of enabled() before it.
  none.add(a, part);
  EXPECT_FALSE(none.enabled());
  EXPECT_TRUE(none.paths().empty());
}

// Age is judged first and size second, and a part in use is exempt. The tests give each part its
// age through the file's last write time.
TEST(KeptParts, PruneRemovesExpiredThenOldestAboveTheBound) {
  const auto now = SysClock::now();
  struct Part {
    int64_t bytes;
    std::chrono::hours age;
    bool busy;
  };
  struct Case {
    const char* what;
    std::vector<Part> parts;
    int64_t maxBytes;
    std::vector<int> stay;  // indices into parts
  } cases[] = {
      {"all within the bounds", {{10, 1h, false}, {20, 2h, false}}, 100, {0, 1}},
      {"past a day", {{10, 25h, false}, {20, 2h, false}}, 100, {1}},
      {"too large: the oldest go first", {{30, 1h, false}, {30, 3h, false}, {30, 2h, false}}, 70, {0, 2}},
      {"too large: down to the bound", {{30, 1h, false}, {30, 3h, false}, {30, 2h, false}}, 40, {0}},
      {"in use: stays even when old", {{10, 30h, true}, {20, 2h, false}}, 100, {0, 1}},
  };
  // For the bound of 70, the three parts hold 90 bytes; the one of 3 h goes, 60 are left, and
  // pruning stops. For 40 it goes on: 90, then 60 without the 3 h part, then 30 without the 2 h
  // part, so the youngest stays.
  for (const auto& c : cases) {
    TempDir d;
    // The store gets a clock that stands still at the same now from which the ages are counted, so
    // a slow run cannot push a part over the age limit.
    core::KeptParts kept(d / "kept.json", c.maxBytes, core::kKeptAge, [now] { return now; });
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      paths.push_back(d / partName(static_cast<int>(i)));
      ASSERT_TRUE(base::writeFileAtomic(paths[i], std::string(static_cast<size_t>(c.parts[i].bytes), 'x'), 0600));
      // File times may count from another epoch than the system clock, so the time is converted
      // and not just copied.
      fs::last_write_time(paths[i], std::chrono::file_clock::from_sys(now - c.parts[i].age));
      kept.add(owner("fp", "f" + std::to_string(i), 1000, "k"), paths[i]);
      // A busy part is simply never released. In the last case that keeps one of 30 h, past the
      // limit of a day.
      if (!c.parts[i].busy) kept.release(paths[i], true);
    }
    kept.prune();
    std::set<std::string> want;
    for (int i : c.stay) want.insert(paths[static_cast<size_t>(i)]);
    EXPECT_EQ(kept.paths(), want) << c.what;
    // Index and disk must agree: a pruned part loses its entry and its file, and one that stays
    // has both.
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(fs::exists(paths[i]), want.contains(paths[i])) << c.what;
  }
}

TEST(KeptParts, ClearLeavesOnlyPartsInUseAndTheSweepLeavesKeptOnes) {
  TempDir d;
  const std::string idle = d / partName(4), busy = d / partName(5), stray = d / partName(6);
  // All three files are equally old, so age cannot explain why the sweep takes one and spares the
  // others. The list of kept paths has to.
  for (const auto& p : {idle, busy, stray}) {
    ASSERT_TRUE(base::writeFileAtomic(p, "x", 0600));
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  core::KeptParts kept(d / "kept.json");
  kept.add(owner("fp", "a", 10, "k"), idle);
  kept.release(idle, true);
  kept.add(owner("fp", "b", 10, "k"), busy);
  // The sweep runs before clear(), while both the idle and the busy part are listed. It must
  // remove just the stray one, which no entry names.
  EXPECT_EQ(core::RemoveLeftovers(d.path(), SysClock::now(), kept.paths()), 1u);
  EXPECT_FALSE(fs::exists(stray));
  // clear() deletes the idle part together with its entry. The busy one stays, since an upload may
  // still be writing to that file.
  EXPECT_EQ(kept.clear(), 1u);
  EXPECT_FALSE(fs::exists(idle));
  EXPECT_TRUE(fs::exists(busy));
  EXPECT_EQ(kept.paths(), std::set<std::string>{busy});
}

TEST(Sha256, PrefixStatesGoOnAsTheWholeFile) {
  TempDir d;
  const std::string data = noise(3 << 20);
  ASSERT_TRUE(base::writeFileAtomic(d / "f", data, 0600));
  core::Sha256 whole;
  whole.update(data.data(), data.size());
  // The well-known digest of nothing, against a slip in the hex digits.
  EXPECT_EQ(core::Sha256().hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The cuts include both ends: at 0 the prefix state is that of no input and the rest is the
  // whole file, and at the full 3 MiB the rest is an update with zero bytes.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{1 << 20}, data.size()}) {
    auto prefix = core::hashPrefix(d / "f", cut);
    ASSERT_TRUE(prefix) << cut;
    // Works on a copy of the state, so the prefix's own state is not moved on by the update.
    core::Sha256 rest = *prefix;
    rest.update(data.data() + cut, data.size() - cut);
    EXPECT_EQ(rest.hex(), whole.hex()) << cut;
  }
  // One byte more than the file has is an error, not the hash of a shorter prefix. A part that
  // lost bytes thus cannot pass as one of the expected length.
  EXPECT_FALSE(core::hashPrefix(d / "f", data.size() + 1));
}

TEST(ResumeProtocol, KeysAreOptionalAndOnlyWrittenWhenSet) {
  core::Offer plain;
  plain.From = core::Device{"Anna", "linux", "desktop", "1.0.4"};
  plain.Files.push_back(core::FileInfo{"1", "a.txt", 3});
  // The encoded offer is searched as text because decoding could not tell a key left out from one
  // written with its default value.
  const std::string old = core::encodeOffer(plain);
  EXPECT_EQ(old.find("resume"), std::string::npos);
  EXPECT_EQ(old.find("key"), std::string::npos);
  core::Offer resumable = plain;
  resumable.Resume = true;
  resumable.Files[0].Key = "0123abcd";
  auto back = core::decodeOffer(core::encodeOffer(resumable));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Resume);
  EXPECT_EQ(back->Files, resumable.Files);
  // An offer without the key decodes as one that cannot resume, so a sender that does not know the
  // key is served the plain way.
  EXPECT_FALSE(core::decodeOffer(old)->Resume);

  core::offerReply reply;
  reply.Session = "s";
  reply.Accept = {"1", "2"};
  EXPECT_EQ(core::encodeReply(reply).find("have"), std::string::npos);
  const std::string sha(64, 'a');
  reply.Have = {core::Have{"1", 1000, sha}};
  EXPECT_EQ(core::decodeReply(core::encodeReply(reply)).Have, reply.Have);
  // Entries that cannot be used are left out; the rest of the reply stands.
  struct Case {
    const char* have;
    size_t kept;
  } cases[] = {
      {R"([{"id":"1","bytes":5,"sha256":")"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       R"("}])",
       1},
      {R"([{"id":"1","bytes":0,"sha256":")"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       R"("}])",
       0},
      {R"([{"id":"1","bytes":5,"sha256":"kurz"}])", 0},
      {R"([{"id":"1","bytes":"5","sha256":"x"}, 7])", 0},
      {R"("nein")", 0},
  };
  // A usable entry has a byte count above 0, given as a number. Of the digests tried here, 64 hex
  // digits pass and "kurz" does not. An entry of the wrong type, or a list that is no list, costs
  // the entries but not the session.
  for (const auto& c : cases) {
    auto r = core::decodeReply(std::string(R"({"session":"s","accept":["1"],"have":)") + c.have + "}");
    EXPECT_EQ(r.Session, "s") << c.have;
    EXPECT_EQ(r.Have.size(), c.kept) << c.have;
  }
}

namespace {

// Devices that keep parts; the receiver asks, and accepts.
class Resume : public ::testing::Test {
 protected:
  // Only the receiver is started. The senders in these tests send from nodes that were not
  // started, or have their requests made by hand.
  void SetUp() override { ASSERT_TRUE(b.start()); }

  // Sends f to b and cancels the send once b has at least atLeast bytes of it; gives
  // the bytes b kept.
  int64_t breakSend(Device& from, const core::LocalFile& f, int64_t atLeast) {
    // Counts progress by the receiver's record, not the sender's, because what matters is the
    // bytes that reached the other side. The first active incoming transfer is taken, so no other
    // may run to b at the same time.
    auto sent = from.node->Send({f}, "", b.peer());
    const bool cut = eventually([&] {
      for (const auto& t : b.node->Transfers()) {
        if (t.Incoming && t.Active() && t.Done >= atLeast) return true;
      }
      return false;
    });
    // Cancelled even if the wait above failed, so that the next wait can end. The checks here are
    // EXPECT because a fatal assertion cannot be used in a function that returns a value.
    from.node->Cancel(sent.ID);
    EXPECT_TRUE(cut) << "the receiver got nothing";
    // Both sides must be at rest. The sender may be finished while the receiver still has the part
    // open, and a new offer made then would not find it free.
    EXPECT_TRUE(eventually([&] {
      auto all = b.node->Transfers();
      return finished(*from.node, sent.ID) && std::none_of(all.begin(), all.end(), [](auto& t) { return t.Active(); });
    }));
    int64_t kept = 0;
    // Counts a part only when it is the single one and no longer in use. A caller that breaks
    // several sends therefore has to clear the kept parts in between.
    EXPECT_TRUE(eventually([&] {
      auto parts = b.node->Kept();
      kept = parts.size() == 1 && !parts[0].InUse ? parts[0].Bytes : 0;
      return kept > 0;
    })) << "nothing kept";
    return kept;
  }

  // Sends f to b and waits for both records. The whole big file under Wine, on two cores
  // shared with other tests, has taken more than the usual 20 s.
  std::pair<core::Transfer, core::Transfer> sendWhole(Device& from, const core::LocalFile& f) {
    // The number of records before the send tells a new record from an old one. Without it, the
    // finished record of the broken send could be taken for the result of this one.
    const size_t before = b.node->TransferCount();
    auto sent = from.node->Send({f}, "", b.peer());
    EXPECT_TRUE(eventually(
        [&] {
          // The newest record stands first. The size is compared before all[0] is read, so the
          // list is known to be non-empty there.
          auto all = b.node->Transfers();
          return finished(*from.node, sent.ID) && all.size() > before && !all[0].Active();
        },
        120s));
    return {find(*from.node, sent.ID), b.node->Transfers().at(0)};
  }

  // Leaves the bytes in content for the later comparison. At 192 MiB, a send broken from 16 MiB on
  // still has most of the file to go, which gives the cancel time to land before the end.
  std::string bigFile() {
    content = noise(size_t{192} << 20);
    return makeFile(files, "gross.bin", content);
  }

  Device a{"Anna", {}, true};
  Device b{"Bernd", {}, true};
  TempDir files;
  std::string content;
};

}  // namespace

// Follows a break through to the finished file, with a restart of the receiver in between, so the
// resume cannot depend on anything the first node held in memory.
TEST_F(Resume, ABrokenSendGoesOnWhereItStoppedAndArrivesIdentical) {
  auto f = local(bigFile());
  const int64_t kept = breakSend(a, f, 16 << 20);
  ASSERT_LT(kept, f.Size);
  // The receiver's program ends and starts again: the part is found in its index.
  b.makeNode();
  ASSERT_TRUE(b.start());
  ASSERT_EQ(b.node->Kept().size(), 1u);
  auto [out, in] = sendWhole(a, f);
  EXPECT_EQ(out.State, core::State::Done) << out.Error;
  EXPECT_EQ(in.State, core::State::Done) << in.Error;
  // Both records must name the same resume point, and Done below counts the resumed bytes too, so
  // a resumed transfer ends at the file's full size.
  EXPECT_EQ(out.Resumed, kept);
  EXPECT_EQ(in.Resumed, kept);
  EXPECT_EQ(in.Done, f.Size);
  EXPECT_EQ(base::readFile(b.saveDir + "/gross.bin").value(), content);
  EXPECT_TRUE(b.node->Kept().empty());
  // The directory holds the finished file alone, so the part did not stay beside it under its own
  // name.
  EXPECT_EQ(entries(b.saveDir), std::vector<std::string>{"gross.bin"});
  // The untrusted sender was asked again, with what is left.
  std::lock_guard lk(b.mu);
  ASSERT_EQ(b.offers.size(), 2u);
  EXPECT_EQ(b.offers[0].Kept, 0);
  EXPECT_EQ(b.offers[1].Kept, kept);
}

// The part keeps its length but not its content. The resume has to be given up for a full send,
// not carried through to a damaged file.
TEST_F(Resume, APrefixChangedOnTheReceiversDiskIsSentAgain) {
  auto f = local(bigFile());
  breakSend(a, f, 16 << 20);
  const std::string part = b.node->Kept().at(0).Path;
  {
    // Opened for reading and writing, the file is not cut to zero. XOR with a value other than 0
    // is certain to change the byte, whatever it was.
    std::fstream io(part, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(4096);
    io.put(static_cast<char>(content[4096] ^ 0x5a));
  }
  auto [out, in] = sendWhole(a, f);
  EXPECT_EQ(out.State, core::State::Done) << out.Error;
  EXPECT_EQ(out.Resumed, 0);
  EXPECT_EQ(in.Resumed, 0);
  EXPECT_EQ(base::readFile(b.saveDir + "/gross.bin").value(), content);
  // The old part must go once the whole file has arrived, though it was not used for it.
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(b.node->Kept().empty());
}

// The second device offers the same file with the same key, so its fingerprint is all that
// separates it from the owner of the part.
TEST_F(Resume, AnotherDeviceGetsNothingOfAPartKeptForTheFirst) {
  auto f = local(bigFile());
  const int64_t kept = breakSend(a, f, 16 << 20);
  Device c{"Clara", {}, true};
  auto [cOut, cIn] = sendWhole(c, f);  // the very same file, path and all
  EXPECT_EQ(cOut.State, core::State::Done) << cOut.Error;
  EXPECT_EQ(cOut.Resumed, 0);
  EXPECT_EQ(cIn.Resumed, 0);
  {
    std::lock_guard lk(b.mu);
    // The person asked must see 0 as well. A count there would concern bytes that came from
    // another device.
    EXPECT_EQ(b.offers.back().Kept, 0);
  }
  ASSERT_EQ(b.node->Kept().size(), 1u) << "the first device's part went";
  auto [out, in] = sendWhole(a, f);
  EXPECT_EQ(out.Resumed, kept);
  // The second device's copy already took the plain name, so the resumed file is placed under a
  // numbered one and overwrites nothing.
  EXPECT_EQ(base::readFile(b.saveDir + "/gross (2).bin").value(), content);
}

namespace {

// Serves for JSON and for raw bytes. A caller that sends from a file passes an empty text and sets
// file and length afterwards.
core::RequestBody textBody(const char* type, std::string text) {
  core::RequestBody b;
  b.contentType = type;
  b.text = std::move(text);
  return b;
}

// The sending side's requests by hand, with a device's certificate.
struct Raw {
  // The thread starts in the body, after all members it uses exist. The work guard keeps run()
  // from returning while no request is pending.
  Raw(const core::Identity& id, const std::string& fp, core::ClientLimits limits = {})
      : tls(core::clientTlsContext(id)), client(io.get_executor(), tls, fp, limits) {
    thread = std::thread([this] { io.run(); });
  }
  // The thread has to be joined before the members go: it still uses the context, and destroying a
  // joinable std::thread ends the program.
  ~Raw() {
    work.reset();
    io.stop();
    thread.join();
  }
  core::HttpResponse request(boost::beast::http::verb method, int port, const std::string& target,
                             core::RequestBody& body) {
    // The request runs on the helper thread while the caller blocks in get(), so the body passed
    // by reference outlives it. Called from that thread itself, get() would wait for ever.
    auto res = boost::asio::co_spawn(
                   io, client.request(base::Context::background(), method, "127.0.0.1", port, target, body, 1 << 20),
                   boost::asio::use_future)
                   .get();
    EXPECT_TRUE(res) << res.error().text();
    return res ? *res : core::HttpResponse{};
  }
  // Offers f as file "1", as a current sender does: able to resume, the digest last.
  core::offerReply offerToResume(int port, const core::LocalFile& f) {
    // The key comes from the same file as the node's own send, and it is how the receiver
    // recognises the part. DigestLast lets it reply without first hashing what it kept.
    core::Offer offer;
    offer.From = core::Device{"Anna", "linux", "desktop", "1.0.4"};
    offer.Files = {core::FileInfo{"1", f.Name, f.Size}};
    offer.Files[0].Key = core::fileKey(f);
    offer.Resume = true;
    offer.DigestLast = true;
    core::RequestBody body = textBody("application/json", core::encodeOffer(offer));
    return core::decodeReply(request(boost::beast::http::verb::post, port, core::kOfferPath, body).body);
  }

  // The order of these members counts: the guard and the client take their executor from the
  // context, so it must be built first, and it is destroyed last.
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
  std::shared_ptr<boost::asio::ssl::context> tls;
  core::HttpsClient client;
  std::thread thread;
};

}  // namespace

TEST_F(Resume, AResumedFileThatDoesNotHashAsTheSendersFailsAndKeepsNothing) {
  auto f = local(bigFile());
  const int64_t kept = breakSend(a, f, 16 << 20);
  a.node.reset();  // its certificate speaks by hand from here on
  core::Offer offer;
  offer.From = core::Device{"Anna", "linux", "desktop", "1.0.4"};
  offer.Files = {core::FileInfo{"1", f.Name, f.Size}};
  offer.Files[0].Key = core::fileKey(f);
  Raw raw(a.identity, b.identity.Fingerprint);
  core::RequestBody plainBody = textBody("application/json", core::encodeOffer(offer));
  // A sender that does not say it can resume hears nothing of kept parts.
  auto old = raw.request(boost::beast::http::verb::post, b.port, core::kOfferPath, plainBody);
  EXPECT_EQ(old.status, 200u);
  EXPECT_EQ(old.body.find("have"), std::string::npos) << old.body;
  // The offer is still accepted and gets a session, and it does not claim the part: the next offer
  // finds it free.
  EXPECT_FALSE(core::decodeReply(old.body).Session.empty());

  offer.Resume = true;
  core::RequestBody offerBody = textBody("application/json", core::encodeOffer(offer));
  auto res = raw.request(boost::beast::http::verb::post, b.port, core::kOfferPath, offerBody);
  auto reply = core::decodeReply(res.body);
  ASSERT_EQ(reply.Have.size(), 1u) << res.body;
  EXPECT_EQ(reply.Have[0].Bytes, kept);
  // Without DigestLast the reply carries the hash of the kept bytes. It equals that of the
  // sender's own first bytes, so everything up to here looks fit to resume, and just the final
  // digest is wrong.
  EXPECT_EQ(reply.Have[0].Sha256, core::hashPrefix(f.Path, static_cast<uint64_t>(kept))->hex());

  auto in = base::File::openRead(f.Path);
  ASSERT_TRUE(in);
  // The body is read from the file's current position, so the seek decides what is sent. It must
  // agree with from in the query and with the length below.
  ASSERT_TRUE(in->seek(static_cast<uint64_t>(kept)));
  const std::string target = std::string(core::kFilePath) + "?f=1&s=" + reply.Session +
                             "&from=" + std::to_string(kept) + "&sha256=" + std::string(64, '0');
  core::RequestBody rest = textBody("application/octet-stream", "");
  rest.file = &*in;
  rest.length = f.Size - kept;
  auto put = raw.request(boost::beast::http::verb::put, b.port, target, rest);
  // The bytes are taken in and the mismatch shows at the end, hence a 500 and not a refusal. The
  // part is dropped, since keeping it would offer the same bad bytes again.
  EXPECT_EQ(put.status, 500u);
  EXPECT_EQ(core::decodeReply(put.body).Error,
            "Die fortgesetzte Datei stimmt nicht mit der des Senders überein; sie wurde verworfen.");
  ASSERT_TRUE(eventually([&] { return !b.node->Transfers().at(0).Active(); }));
  EXPECT_EQ(b.node->Transfers().at(0).State, core::State::Failed);
  EXPECT_TRUE(b.node->Kept().empty());
  EXPECT_TRUE(entries(b.saveDir).empty()) << entries(b.saveDir).size();
}

// A sender that sends the whole file's digest last gets the rest asked for at once. The
// receiver goes on from the hash its broken upload left, or, after its program started
// again, reads its part back while the rest arrives.
TEST_F(Resume, WithTheDigestLastTheWholeFileIsChecked) {
  auto f = local(bigFile());
  const std::string whole = core::hashPrefix(f.Path, static_cast<uint64_t>(f.Size))->hex();
  struct Case {
    const char* what;
    bool restart;        // the receiver's program starts again: its part is read back
    bool changePart;     // a byte of the part changed, its size and last write kept
    std::string digest;  // what the sender sends last
    std::string query;   // the digest's form in the query
    unsigned status;
  } cases[] = {
      {"the sender's digest", false, false, whole, "last", 200},
      {"another digest", false, false, std::string(64, '0'), "last", 500},
      {"the sender's digest, the part read back", true, false, whole, "last", 200},
      {"another digest, the part read back", true, false, std::string(64, '0'), "last", 500},
      {"a digest in the query where the reply asked for it last", false, false, "", whole, 400},
      // Last: the claim of its offer stays until the session ends.
      {"a byte of the part changed, its last write kept", true, true, whole, "last", 0},
  };
  // The broken sends still go through a's node; the requests after them use the same certificate,
  // so the receiver counts both as one device.
  Raw raw(a.identity, b.identity.Fingerprint);
  for (const auto& c : cases) {
    const int64_t kept = breakSend(a, f, 16 << 20);
    // A new node has no hash state in memory, so this part must be read back from disk, where the
    // cases without a restart go on from the state that was left.
    if (c.restart) {
      b.makeNode();
      ASSERT_TRUE(b.start());
    }
    const std::string part = b.node->Kept().at(0).Path;
    if (c.changePart) {
      const auto written = fs::last_write_time(part);
      std::fstream io(part, std::ios::in | std::ios::out | std::ios::binary);
      io.seekp(4096);
      io.put(static_cast<char>(content[4096] ^ 0x5a));
      io.close();
      fs::last_write_time(part, written);
    }
    auto reply = raw.offerToResume(b.port, f);
    ASSERT_EQ(reply.Have.size(), 1u) << c.what;
    EXPECT_EQ(reply.Have[0].Bytes, kept) << c.what;
    if (c.changePart) {
      // Its change time moved: the receiver hashes the part as it is now, for the sender to
      // compare (and then to send the whole file).
      EXPECT_EQ(reply.Have[0].Sha256, core::hashPrefix(part, static_cast<uint64_t>(kept))->hex()) << c.what;
      EXPECT_NE(reply.Have[0].Sha256, core::hashPrefix(f.Path, static_cast<uint64_t>(kept))->hex()) << c.what;
      continue;
    }
    // An empty digest means that the receiver offers its part unread and leaves the check to the
    // digest of the whole file.
    EXPECT_EQ(reply.Have[0].Sha256, "") << c.what << ": the receiver read its part before it replied";

    auto in = base::File::openRead(f.Path);
    ASSERT_TRUE(in);
    ASSERT_TRUE(in->seek(static_cast<uint64_t>(kept)));
    const std::string target = std::string(core::kFilePath) + "?f=1&s=" + reply.Session +
                               "&from=" + std::to_string(kept) + "&sha256=" + c.query;
    core::RequestBody rest = textBody("application/octet-stream", "");
    rest.file = &*in;
    rest.length = f.Size - kept;
    // The 64 hex digits follow the file's bytes in the body, and length does not include them. The
    // case with no digest here sends none after the file and puts it in the query instead, which
    // is refused with 400.
    if (!c.digest.empty()) {
      rest.lastBytes = 64;
      rest.last = [&c]() -> std::optional<base::Result<std::string>> { return base::Result<std::string>(c.digest); };
    }
    auto put = raw.request(boost::beast::http::verb::put, b.port, target, rest);
    EXPECT_EQ(put.status, c.status) << c.what << ": " << put.body;
    ASSERT_TRUE(eventually([&] { return !b.node->Transfers().at(0).Active(); })) << c.what;
    const auto in0 = b.node->Transfers().at(0);
    if (c.status == 200) {
      EXPECT_EQ(in0.State, core::State::Done) << c.what;
      EXPECT_EQ(in0.Resumed, kept) << c.what;
      EXPECT_EQ(base::readFile(b.saveDir + "/gross.bin").value(), content) << c.what;
      // Removed so that the next case's file gets the same name and the check for an empty
      // directory holds.
      fs::remove(b.saveDir + "/gross.bin");
    } else {
      EXPECT_EQ(in0.State, core::State::Failed) << c.what;
      if (c.status == 500) {
        EXPECT_EQ(core::decodeReply(put.body).Error,
                  "Die fortgesetzte Datei stimmt nicht mit der des Senders überein; sie wurde verworfen.")
            << c.what;
      }
    }
    // A refused upload gives its part back; a checked one leaves nothing, matching or not.
    EXPECT_EQ(b.node->Kept().size(), c.status == 400 ? 1u : 0u) << c.what;
    // Needed after the 400 case, whose part is still kept: the next breakSend() waits until there
    // is exactly one.
    b.node->ClearKept();
    EXPECT_TRUE(entries(b.saveDir).empty()) << c.what << ": " << entries(b.saveDir).size();
  }
}

// The digest can go only once the sender has read its whole file, which from a slow disk
// takes longer than the rest over a fast link. Both sides wait for it beyond their quiet
// limit by what reading the file at a slow disk's rate takes.
TEST_F(Resume, ADigestLaterThanTheQuietLimitStillCounts) {
  auto f = local(bigFile());  // 192 MiB: 4 s at 50 MB/s
  const int64_t kept = breakSend(a, f, 16 << 20);
  // Set before makeNode(), so that the node made there runs with the short limit.
  b.limits_.progressTimeout = std::chrono::seconds(1);
  b.makeNode();
  ASSERT_TRUE(b.start());
  core::ClientLimits quick;
  // The sending side gets the same 1 s, so each side would give up by itself if it did not allow
  // for the late digest.
  quick.progress = std::chrono::seconds(1);
  Raw raw(a.identity, b.identity.Fingerprint, quick);
  auto reply = raw.offerToResume(b.port, f);
  ASSERT_EQ(reply.Have.size(), 1u);
  ASSERT_EQ(reply.Have[0].Sha256, "");
  auto in = base::File::openRead(f.Path);
  ASSERT_TRUE(in);
  ASSERT_TRUE(in->seek(static_cast<uint64_t>(kept)));
  core::RequestBody rest = textBody("application/octet-stream", "");
  rest.file = &*in;
  rest.length = f.Size - kept;
  rest.lastBytes = 64;
  // The file is about 201 MB, so reading it at 50 MB/s is allowed some 4 s on top of the 1 s
  // limit. The digest comes after 2.5 s: too late for the limit alone, in time with the allowance.
  rest.lastAllowance = core::hashAllowance(f.Size);
  // Computed before the request, so the delay is the 2.5 s set below and does not depend on how
  // fast this machine hashes.
  const std::string whole = core::hashPrefix(f.Path, static_cast<uint64_t>(f.Size))->hex();
  std::optional<std::chrono::steady_clock::time_point> asked;
  // Giving nullopt means "not yet", and the client asks again. The time runs from the first
  // question, not from the start of the request, so the wait comes on top of sending the rest.
  rest.last = [&]() -> std::optional<base::Result<std::string>> {
    if (!asked) asked = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - *asked < std::chrono::milliseconds(2500)) return std::nullopt;
    return base::Result<std::string>(whole);
  };
  const std::string target =
      std::string(core::kFilePath) + "?f=1&s=" + reply.Session + "&from=" + std::to_string(kept) + "&sha256=last";
  auto put = raw.request(boost::beast::http::verb::put, b.port, target, rest);
  EXPECT_EQ(put.status, 200u) << put.body;
  ASSERT_TRUE(eventually([&] { return !b.node->Transfers().at(0).Active(); }));
  EXPECT_EQ(b.node->Transfers().at(0).State, core::State::Done) << b.node->Transfers().at(0).Error;
  EXPECT_EQ(base::readFile(b.saveDir + "/gross.bin").value(), content);
}

// The query names a start the receiver has no bytes for. Taking it would leave a gap of four bytes
// at the front of the file.
TEST_F(Resume, AResumePointTheReceiverNeverOfferedIsRefused) {
  // a's node never starts: its identity speaks by hand.
  auto f = local(makeFile(files, "klein.bin", noise(1 << 20)));
  core::Offer offer;
  offer.From = core::Device{"Anna", "linux", "desktop", "1.0.4"};
  offer.Files = {core::FileInfo{"1", f.Name, f.Size}};
  offer.Files[0].Key = core::fileKey(f);
  offer.Resume = true;
  Raw raw(a.identity, b.identity.Fingerprint);
  core::RequestBody offerBody = textBody("application/json", core::encodeOffer(offer));
  auto reply = core::decodeReply(raw.request(boost::beast::http::verb::post, b.port, core::kOfferPath, offerBody).body);
  ASSERT_FALSE(reply.Session.empty());
  EXPECT_TRUE(reply.Have.empty());
  core::RequestBody rest = textBody("application/octet-stream", "half");
  const std::string target =
      std::string(core::kFilePath) + "?f=1&s=" + reply.Session + "&from=4&sha256=" + std::string(64, '0');
  auto put = raw.request(boost::beast::http::verb::put, b.port, target, rest);
  // Refused with 400, and the save directory stays empty: no file or part is left behind by the
  // attempt.
  EXPECT_EQ(put.status, 400u);
  EXPECT_TRUE(entries(b.saveDir).empty());
}

// Two parts share one owner, an idle one from an earlier break and the one now being written. Once
// the file is complete the idle one has no more use, while a part of another file must stay.
TEST(KeptParts, AFileThatArrivedWholeTakesItsOtherPartsAlong) {
  TempDir d;
  const std::string done = d / partName(7), stale = d / partName(8), other = d / partName(9);
  for (const auto& p : {done, stale, other}) ASSERT_TRUE(base::writeFileAtomic(p, "x", 0600));
  const auto film = owner("fp", "film.mkv", 10, "k");
  core::KeptParts kept(d / "kept.json");
  kept.add(film, stale);
  kept.release(stale, true);
  kept.add(owner("fp", "anderer.mkv", 10, "k"), other);
  kept.release(other, true);
  kept.add(film, done);
  // writing() is true because of the part just added, which is in use; the idle part of the same
  // owner is released.
  EXPECT_TRUE(kept.writing(film));
  // Drops both entries of this owner but deletes just the idle file. The finished one is left on
  // disk for whoever moves it to its final name.
  kept.placed(done, film);
  EXPECT_FALSE(kept.writing(film));
  EXPECT_EQ(kept.paths(), std::set<std::string>{other});
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(done)) << "the placed file is the placer's";
}
