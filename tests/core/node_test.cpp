// Two nodes exchanging offers, texts and files over real TLS on loopback.

#include <regex>

#include "base/path.h"
#include "node_fixture.h"

#ifdef _WIN32
#include <windows.h>
#include <malloc.h>

#include "base/wintext.h"
#endif

using namespace testnode;
namespace fs = std::filesystem;

namespace {

class TwoNodes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(b.start()); }
  Device a{"Anna"};
  Device b{"Bernd", shortAsk()};
  TempDir files;

  static core::NodeLimits shortAsk() {
    core::NodeLimits l;
    l.askTimeout = 1500ms;
    return l;
  }
};

// A policy that waits until the question's context ends.
core::Decision waitForever(base::Context ctx, const core::Offer&) {
  ctx.wait();
  return {};
}

}  // namespace

TEST_F(TwoNodes, AcceptedFilesAndTextArriveComplete) {
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  auto f1 = local(makeFile(files, "eins/a.txt", "erste Datei"));
  auto f2 = local(makeFile(files, "zwei/a.txt", big));
  auto f3 = local(makeFile(files, "leer.bin", ""));
  core::Transfer sent = a.node->Send({f1, f2, f3}, "Hallo Bernd", b.peer());
  EXPECT_EQ(sent.State, core::State::Waiting);
  EXPECT_EQ(sent.Files.size(), 3u);
  EXPECT_EQ(sent.Files[0].ID, "1");
  EXPECT_EQ(sent.Files[2].ID, "3");

  ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); }));
  core::Transfer out = find(*a.node, sent.ID);
  EXPECT_EQ(out.State, core::State::Done) << out.Error;
  EXPECT_EQ(out.Done, out.Total);
  EXPECT_TRUE(out.Current.empty());

  ASSERT_TRUE(eventually([&] { return !only(*b.node).Active(); }));
  core::Transfer in = only(*b.node);
  EXPECT_EQ(in.State, core::State::Done) << in.Error;
  EXPECT_TRUE(in.Incoming);
  EXPECT_EQ(in.Peer, "Anna");
  EXPECT_EQ(in.Done, in.Total);
  EXPECT_EQ(in.Total, static_cast<int64_t>(big.size() + 11));
  ASSERT_EQ(in.Saved.size(), 3u);
  EXPECT_EQ(systemPath(in.Saved[0]), systemPath(b.saveDir + "/a.txt"));
  EXPECT_EQ(systemPath(in.Saved[1]), systemPath(b.saveDir + "/a (2).txt"));
  EXPECT_EQ(systemPath(in.Saved[2]), systemPath(b.saveDir + "/leer.bin"));
  EXPECT_EQ(base::readFile(in.Saved[0]).value(), "erste Datei");
  EXPECT_EQ(base::readFile(in.Saved[1]).value(), big);
  EXPECT_EQ(base::readFile(in.Saved[2]).value(), "");
#ifndef _WIN32  // Windows files have no mode bits
  EXPECT_EQ(fs::status(in.Saved[1]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
#endif
  EXPECT_EQ(entries(b.saveDir), (std::vector<std::string>{"a (2).txt", "a.txt", "leer.bin"}));

  std::lock_guard lk(b.mu);
  EXPECT_EQ(b.texts, (std::vector<std::string>{"Anna: Hallo Bernd"}));
  ASSERT_EQ(b.offers.size(), 1u);
  EXPECT_EQ(b.offers[0].Fingerprint, a.identity.Fingerprint);
  EXPECT_EQ(b.offers[0].Addr, "127.0.0.1");
  EXPECT_EQ(b.offers[0].From.Version, "1.0.4");
}

// Names that Windows opens as devices, offered by a peer (files travel on from Linux):
// each lands as an ordinary file. On Windows every numbered candidate of such a name
// "exists", so the receiver used to search for a free name for ever.
TEST_F(TwoNodes, DeviceNamesArriveAsFiles) {
  std::vector<core::LocalFile> offered;
  for (const std::string name : {"nul.tar.gz", "aux.tar.gz", "con.x.y", "COM0.txt"}) {
    core::LocalFile f = local(makeFile(files, "f" + std::to_string(offered.size()), name));
    f.Name = name;
    offered.push_back(f);
  }
  core::Transfer sent = a.node->Send(offered, "", b.peer());
  ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); }));
  EXPECT_EQ(find(*a.node, sent.ID).State, core::State::Done) << find(*a.node, sent.ID).Error;
  ASSERT_TRUE(eventually([&] { return !only(*b.node).Active(); }));
  const core::Transfer in = only(*b.node);
  EXPECT_EQ(in.State, core::State::Done) << in.Error;
  EXPECT_EQ(entries(b.saveDir), (std::vector<std::string>{"_COM0.txt", "_aux.tar.gz", "_con.x.y", "_nul.tar.gz"}));
  for (const core::LocalFile& f : offered) EXPECT_EQ(base::readFile(b.saveDir + "/_" + f.Name).value_or(""), f.Name);
}

TEST_F(TwoNodes, DeclinedOrUnansweredOffersEndDeclinedOnBothSides) {
  auto f = local(makeFile(files, "a.txt", "x"));
  struct Case {
    const char* what;
    std::function<core::Decision(base::Context, const core::Offer&)> policy;
  };
  const Case cases[] = {
      {"declined",
       [](base::Context, const core::Offer&) {
         return core::Decision{false, true};
       }},
      {"no decision in time", waitForever},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lk(b.mu);
      b.policy = c.policy;
    }
    auto sent = a.node->Send({f}, "", b.peer());
    ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); })) << c.what;
    auto out = find(*a.node, sent.ID);
    EXPECT_EQ(out.State, core::State::Declined) << c.what;
    EXPECT_EQ(out.Error, "Der Empfänger hat abgelehnt.") << c.what;
    ASSERT_TRUE(eventually([&] { return !b.node->Transfers().at(0).Active(); }));
    EXPECT_EQ(b.node->Transfers().at(0).State, core::State::Declined) << c.what;
  }
  std::lock_guard lk(b.mu);
  EXPECT_TRUE(b.trustedFps.empty());  // a declined offer never trusts
  EXPECT_TRUE(entries(b.saveDir).empty());
}

TEST_F(TwoNodes, TrustAndHiddenMode) {
  auto f = local(makeFile(files, "a.txt", "inhalt"));
  b.node->SetDevice("Bernd", "linux", "desktop", "1.0.4", true);

  // Hidden and untrusted: refused without a record.
  auto refused = a.node->Send({f}, "", b.peer());
  ASSERT_TRUE(eventually([&] { return finished(*a.node, refused.ID); }));
  EXPECT_EQ(find(*a.node, refused.ID).State, core::State::Declined);
  EXPECT_EQ(find(*a.node, refused.ID).Error, "Das Gerät nimmt gerade nichts an.");
  EXPECT_TRUE(b.node->Transfers().empty());

  // Visible again: the user accepts and ticks trust.
  b.node->SetDevice("Bernd", "linux", "desktop", "1.0.4", false);
  {
    std::lock_guard lk(b.mu);
    b.policy = [](base::Context, const core::Offer&) { return core::Decision{true, true}; };
  }
  auto first = a.node->Send({f}, "", b.peer());
  ASSERT_TRUE(eventually([&] { return finished(*a.node, first.ID); }));
  EXPECT_EQ(find(*a.node, first.ID).State, core::State::Done);
  {
    std::lock_guard lk(b.mu);
    EXPECT_TRUE(b.arrivals.empty()) << "an offer that was asked about is no unasked arrival";
  }

  // Trusted: accepted without a question, also in hidden mode, text delivered.
  b.node->SetDevice("Bernd", "linux", "desktop", "1.0.4", true);
  auto second = a.node->Send({f}, "noch eins", b.peer());
  ASSERT_TRUE(eventually([&] { return finished(*a.node, second.ID); }));
  EXPECT_EQ(find(*a.node, second.ID).State, core::State::Done);
  std::lock_guard lk(b.mu);
  EXPECT_EQ(b.questions, 1);
  EXPECT_TRUE(b.trustedFps.contains(a.identity.Fingerprint));
  EXPECT_EQ(b.texts, (std::vector<std::string>{"Anna: noch eins"}));
  EXPECT_EQ(entries(b.saveDir), (std::vector<std::string>{"a (2).txt", "a.txt"}));
  // The unasked arrival is told once, with the receiver's record.
  EXPECT_EQ(b.arrivals, (std::vector<std::string>{"Anna " + b.node->Transfers().at(0).ID}));
}

TEST_F(TwoNodes, AFolderThatCannotTakeTheFilesRefusesTheOfferBeforeAsking) {
  const std::string blocker = makeFile(files, "eine-datei", "x");
  struct Case {
    const char* what;
    std::string saveDir;
    int64_t size;
    std::string reason;
  };
  const Case cases[] = {
      {"no room", b.saveDir, int64_t{1} << 50, "Auf dem Empfänger ist nicht genug Platz frei: 1048576,00 GB nötig, "},
      {"folder cannot be made", blocker + "/empfangen", 5,
       "Der Speicherordner des Empfängers kann nicht angelegt werden."},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lk(b.mu);
      b.saveDir = c.saveDir;
    }
    // The size is what the offer claims; the file is never read.
    core::LocalFile f{blocker, "gross.bin", c.size};
    auto sent = a.node->Send({f}, "", b.peer());
    ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); })) << c.what;
    const auto out = find(*a.node, sent.ID);
    EXPECT_EQ(out.State, core::State::Failed) << c.what;
    EXPECT_EQ(out.Error.rfind("Empfänger meldet: " + c.reason, 0), 0u) << c.what << ": " << out.Error;
    // The receiver's row says why; nobody was asked.
    const auto in = b.node->Transfers().at(0);
    EXPECT_EQ(in.State, core::State::Failed) << c.what;
    EXPECT_EQ(in.Error.rfind(c.reason, 0), 0u) << c.what << ": " << in.Error;
  }
  std::lock_guard lk(b.mu);
  EXPECT_EQ(b.questions, 0);
  EXPECT_TRUE(entries(cases[0].saveDir).empty()) << "no part file is left";
}

// A row's speed and duration count from when the transfer began to run: the wait for
// the receiver's decision does not count, on either side.
TEST_F(TwoNodes, RunningBeginsAfterTheDecision) {
  {
    std::lock_guard lk(b.mu);
    b.policy = [](base::Context, const core::Offer&) {
      std::this_thread::sleep_for(400ms);
      return core::Decision{true, false};
    };
  }
  const core::Transfer sent = a.node->Send({local(makeFile(files, "a.txt", "Inhalt"))}, "", b.peer());
  EXPECT_EQ(sent.Began, core::Transfer::Clock::time_point{});
  ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); }));
  ASSERT_TRUE(eventually([&] { return !only(*b.node).Active(); }));
  for (const core::Transfer& t : {find(*a.node, sent.ID), only(*b.node)}) {
    EXPECT_EQ(t.State, core::State::Done) << t.Incoming << " " << t.Error;
    EXPECT_GE(t.Began - t.Started, 400ms) << t.Incoming;
    EXPECT_LE(t.Began, t.Finished) << t.Incoming;
  }
}

TEST_F(TwoNodes, TextOnlyOfferNeverRuns) {
  auto sent = a.node->Send({}, "https://example.org/x", b.peer());
  ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); }));
  auto out = find(*a.node, sent.ID);
  EXPECT_EQ(out.State, core::State::Done);
  EXPECT_EQ(out.Total, 0);
  ASSERT_EQ(b.node->Transfers().size(), 1u);
  EXPECT_EQ(b.node->Transfers()[0].State, core::State::Done);
  std::lock_guard lk(b.mu);
  EXPECT_EQ(b.texts, (std::vector<std::string>{"Anna: https://example.org/x"}));
  EXPECT_TRUE(b.offers.at(0).Files.empty());

  // Only blanks and no files is not an offer.
  auto blank = a.node->Send({}, "   ", b.peer());
  EXPECT_TRUE(eventually([&] { return finished(*a.node, blank.ID); }));
  EXPECT_EQ(find(*a.node, blank.ID).State, core::State::Failed);
  EXPECT_EQ(find(*a.node, blank.ID).Error, "Empfänger meldet: ungültiges Angebot");
}

TEST_F(TwoNodes, TwoThousandFilesAreTakenOneMoreIsNot) {
  std::vector<core::LocalFile> many;
  for (int i = 0; i < 2001; ++i) many.push_back(local(makeFile(files, "f" + std::to_string(i), "")));
  auto tooMany = a.node->Send(many, "", b.peer());
  ASSERT_TRUE(eventually([&] { return finished(*a.node, tooMany.ID); }));
  EXPECT_EQ(find(*a.node, tooMany.ID).Error, "Empfänger meldet: ungültiges Angebot");
  EXPECT_TRUE(b.node->Transfers().empty());

  many.pop_back();
  auto sent = a.node->Send(many, "", b.peer());
  ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); }, 120s));
  EXPECT_EQ(find(*a.node, sent.ID).State, core::State::Done) << find(*a.node, sent.ID).Error;
  EXPECT_EQ(b.node->Transfers().at(0).Saved.size(), 2000u);
  EXPECT_EQ(entries(b.saveDir).size(), 2000u);
}

// Small files travel over several connections at once: each file's round trip
// (request, creating the file, reply) overlaps the next ones'. The first upload waits
// in the receiver until a second one is there; one after another, none would come.
TEST_F(TwoNodes, SmallFilesTravelSideBySideAndArriveWhole) {
  std::vector<core::LocalFile> offered;
  for (int i = 0; i < 40; ++i)
    offered.push_back(local(makeFile(files, "klein-" + std::to_string(i), std::string(100 + i, 'k'))));
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;  // the offer's own call comes first
  bool sideBySide = false;
  {
    std::lock_guard lk(b.mu);
    b.hook = [&](std::string_view c) {
      if (c != "SaveDir") return;
      std::unique_lock held(m);
      const int call = ++calls;
      cv.notify_all();
      if (call == 2) sideBySide = cv.wait_for(held, 5s, [&] { return calls >= 3; });
    };
  }
  auto sent = a.node->Send(offered, "", b.peer());
  ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); }, 30s));
  {
    std::lock_guard lk(b.mu);
    b.hook = nullptr;
  }
  EXPECT_EQ(find(*a.node, sent.ID).State, core::State::Done) << find(*a.node, sent.ID).Error;
  std::lock_guard lk(m);
  EXPECT_TRUE(sideBySide);
  ASSERT_TRUE(eventually([&] { return !only(*b.node).Active(); }));
  const core::Transfer in = only(*b.node);
  EXPECT_EQ(in.State, core::State::Done) << in.Error;
  ASSERT_EQ(in.Saved.size(), offered.size());
  for (size_t i = 0; i < offered.size(); ++i)
    EXPECT_EQ(base::readFile(b.saveDir + "/klein-" + std::to_string(i)).value(), std::string(100 + i, 'k')) << i;
}

TEST_F(TwoNodes, SenderCancelsWhileQuestionIsOpen) {
  {
    std::lock_guard lk(b.mu);
    b.policy = waitForever;
  }
  auto f = local(makeFile(files, "a.txt", "x"));
  auto sent = a.node->Send({f}, "", b.peer());
  {
    std::unique_lock lk(b.mu);
    ASSERT_TRUE(b.cv.wait_for(lk, 10s, [&] { return b.questions == 1; }));
  }
  a.node->Cancel(sent.ID);
  EXPECT_EQ(find(*a.node, sent.ID).State, core::State::Cancelled);  // at once, before the task ended
  {
    // The question ends long before its own 1.5 s limit would matter to the result:
    // the receiver saw its context end and marks the record.
    std::unique_lock lk(b.mu);
    ASSERT_TRUE(b.cv.wait_for(lk, 10s, [&] { return b.answers == 1; }));
    EXPECT_TRUE(b.askEndedByContext);
  }
  ASSERT_TRUE(eventually([&] { return !b.node->Transfers().at(0).Active(); }));
  EXPECT_EQ(b.node->Transfers().at(0).State, core::State::Cancelled);
  EXPECT_EQ(find(*a.node, sent.ID).State, core::State::Cancelled);
}

TEST_F(TwoNodes, CancelDuringUploadOnEitherSideLeavesNoPartialFile) {
  // A big sparse file: reading it is fast, so the upload is under way quickly.
  const std::string path = files / "gross.bin";
  ASSERT_TRUE(base::writeFileAtomic(path, "", 0644));
  std::filesystem::resize_file(path, 8LL << 30);
  auto f = local(path);

  for (bool bySender : {true, false}) {
    auto sent = a.node->Send({f}, "", b.peer());
    ASSERT_TRUE(eventually([&] {
      auto in = b.node->Transfers();
      return !in.empty() && in[0].State == core::State::Running && in[0].Done > 0;
    }));
    const std::string inID = b.node->Transfers().at(0).ID;
    if (bySender) {
      a.node->Cancel(sent.ID);
    } else {
      b.node->Cancel(inID);
      EXPECT_EQ(find(*b.node, inID).State, core::State::Cancelled);
    }
    ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); }));
    // The receiver removes the partial file before it marks its record.
    ASSERT_TRUE(eventually([&] { return finished(*b.node, inID); })) << bySender;
    ASSERT_TRUE(eventually([&] { return entries(b.saveDir).empty(); })) << bySender;
    auto out = find(*a.node, sent.ID);
    auto in = find(*b.node, inID);
    if (bySender) {
      EXPECT_EQ(out.State, core::State::Cancelled);
      // Whichever the receiver handled first: the broken upload or the cancel message.
      EXPECT_TRUE(in.State == core::State::Cancelled || in.State == core::State::Failed) << in.State;
      if (in.State == core::State::Cancelled) {
        EXPECT_EQ(in.Error, "vom Sender abgebrochen");
      } else {
        EXPECT_EQ(in.Error.rfind("Übertragung unterbrochen: ", 0), 0u) << in.Error;
      }
    } else {
      EXPECT_EQ(in.State, core::State::Cancelled);
      EXPECT_EQ(out.State, core::State::Failed);
      EXPECT_EQ(out.Error.rfind("gross.bin: ", 0) == 0 || out.Error.find("/brisken/v1/file") != std::string::npos, true)
          << out.Error;
    }
    b.node->ClearFinished();
  }
}

TEST_F(TwoNodes, SenderThatCannotReadItsFileEndsTheReceiversSessionAtOnce) {
  // What happens to the sender's files between the offer and the upload: the receiver
  // has accepted and waits; its session would otherwise stay open for a day.
  struct Case {
    const char* what;
    int files;
    std::function<void(const std::string& path)> spoil;  // on the file at spoiled
    int spoiled = -1;                                    // -1: the last
  };
  // Small files go over several connections: the files before the spoiled one are
  // still whole at the receiver, also those under way when it failed.
  const Case cases[] = {
      {"vanished", 1, [](const std::string& p) { std::filesystem::remove(p); }},
      {"second of two vanished", 2, [](const std::string& p) { std::filesystem::remove(p); }},
      {"shorter than offered", 1, [](const std::string& p) { std::filesystem::resize_file(p, 10); }},
      {"sixth of twelve vanished", 12, [](const std::string& p) { std::filesystem::remove(p); }, 5},
  };
  for (const Case& c : cases) {
    std::vector<core::LocalFile> offered;
    for (int i = 0; i < c.files; ++i) {
      offered.push_back(
          local(makeFile(files, std::string(c.what) + "/" + std::to_string(i) + ".txt", std::string(64 * 1024, 'x'))));
    }
    const int spoiled = c.spoiled < 0 ? c.files - 1 : c.spoiled;
    const std::string spoil = offered[static_cast<size_t>(spoiled)].Path;
    {
      std::lock_guard lk(b.mu);
      b.policy = [&c, spoil](base::Context, const core::Offer&) {
        c.spoil(spoil);
        return core::Decision{true, false};
      };
    }
    auto sent = a.node->Send(offered, "", b.peer());
    ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); })) << c.what;
    auto out = find(*a.node, sent.ID);
    EXPECT_EQ(out.State, core::State::Failed) << c.what;
    EXPECT_FALSE(out.Error.empty()) << c.what;
    // Promptly: the cancel message (or the broken upload) ends it, not a time limit.
    ASSERT_TRUE(eventually([&] { return !b.node->Transfers().empty() && !only(*b.node).Active(); }, 5s)) << c.what;
    auto in = only(*b.node);
    EXPECT_TRUE(in.State == core::State::Cancelled || in.State == core::State::Failed) << c.what << ": " << in.State;
    // Each file before the spoiled one, and none of the spoiled one.
    EXPECT_GE(in.Saved.size(), static_cast<size_t>(spoiled)) << c.what;
    EXPECT_LT(in.Saved.size(), static_cast<size_t>(c.files)) << c.what;
    for (int i = 0; i < spoiled; ++i) {
      const std::string name = std::to_string(i) + ".txt";
      EXPECT_TRUE(std::any_of(in.Saved.begin(), in.Saved.end(),
                              [&](const std::string& p) { return base::lastElement(p) == name; }))
          << c.what << ": " << name;
    }
    // Nothing half-written stays behind.
    ASSERT_TRUE(eventually([&] { return entries(b.saveDir).size() == in.Saved.size(); })) << c.what;
    a.node->ClearFinished();
    b.node->ClearFinished();
    std::filesystem::remove_all(b.saveDir);
  }
}

TEST_F(TwoNodes, PeerWithAnotherCertificateIsRefusedBeforeSending) {
  auto f = local(makeFile(files, "a.txt", "geheim"));
  core::Peer wrong = b.peer();
  wrong.Fingerprint = a.identity.Fingerprint;  // what some other device announced
  auto sent = a.node->Send({f}, "", wrong);
  ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); }));
  auto out = find(*a.node, sent.ID);
  EXPECT_EQ(out.State, core::State::Failed);
  EXPECT_TRUE(out.Error.ends_with("Gerätezertifikat passt nicht – anderes Gerät unter dieser Adresse?")) << out.Error;
  EXPECT_TRUE(b.node->Transfers().empty());
}

TEST_F(TwoNodes, UnreachablePeerAndRegistryLimit) {
  core::Peer nobody = b.peer();
  nobody.Port = freeTcpPort();
  std::vector<std::string> ids;
  for (int i = 0; i < 201; ++i) ids.push_back(a.node->Send({}, "t", nobody).ID);
  auto all = a.node->Transfers();
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front().ID, ids.back());  // newest first
  EXPECT_EQ(all.back().ID, ids[1]);       // the first one was pushed out, whatever its state
  ASSERT_TRUE(eventually([&] {
    for (auto& t : a.node->Transfers()) {
      if (t.Active()) return false;
    }
    return true;
  }));
  auto t = a.node->Transfers().front();
  EXPECT_EQ(t.State, core::State::Failed);
  // In the user's words, without the address or the path asked for.
  EXPECT_EQ(t.Error, "Verbindung abgelehnt");

  // ClearFinished keeps only the active ones.
  a.node->ClearFinished();
  EXPECT_TRUE(a.node->Transfers().empty());
  // Cancel of an unknown or finished record changes nothing.
  a.node->Cancel("unbekannt");
}

TEST_F(TwoNodes, ProbeAddsManualPeer) {
  auto p = a.node->Probe(base::Context::background(), "127.0.0.1:" + std::to_string(b.port));
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->Fingerprint, b.identity.Fingerprint);
  EXPECT_EQ(p->ID, b.identity.Fingerprint.substr(0, 16));
  EXPECT_EQ(p->Name, "Bernd");
  EXPECT_EQ(p->Addr, "127.0.0.1");
  EXPECT_EQ(p->Port, b.port);
  EXPECT_TRUE(p->Manual);
  EXPECT_TRUE(p->Folders);  // from the info reply
  auto peers = a.node->discovery().Peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_TRUE(peers[0].Manual);
  EXPECT_TRUE(peers[0].Folders);

  // IPv6 loopback in brackets.
  auto v6 = a.node->Probe(base::Context::background(), "[::1]:" + std::to_string(b.port));
  if (v6) {
    EXPECT_EQ(v6->Addr, "::1");
  }

  // Its own address: refused, and not listed.
  auto self = b.node->Probe(base::Context::background(), "127.0.0.1:" + std::to_string(b.port));
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().text(), "Das ist dieses Gerät.");
  EXPECT_TRUE(b.node->discovery().Peers().empty());

  auto none = a.node->Probe(base::Context::background(), "127.0.0.1:" + std::to_string(freeTcpPort()));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "nicht erreichbar: Verbindung abgelehnt");

  for (const char* bad : {"127.0.0.1:-5", "ein host", "127.0.0.1:70000", ""}) {
    auto r = a.node->Probe(base::Context::background(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "ungültige Adresse") << bad;
  }

  // A cancelled context ends the probe at once.
  auto ctx = base::Context::withCancel(base::Context::background());
  ctx.cancel();
  EXPECT_FALSE(a.node->Probe(ctx, "127.0.0.1:" + std::to_string(b.port)));
}

TEST(NodeStart, PortInUse) {
  Device a{"Anna"};
  int blocker = listenTcp(a.port);
  ASSERT_GE(blocker, 0);
  auto st = a.node->Start();
  closeSocket(blocker);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().rfind("Port " + std::to_string(a.port) + " ist belegt – läuft Tarnwick schon? (", 0), 0u)
      << st.error().text();
}

TEST(RandomID, Form) {
  auto x = core::randomID(), y = core::randomID();
  EXPECT_NE(x, y);
  EXPECT_TRUE(std::regex_match(x, std::regex("[0-9a-f]{32}")));
}

TEST_F(TwoNodes, EarlyRefusalOfABigUploadReachesTheSender) {
  // The save folder goes while the user decides: at the upload the receiver cannot
  // create it, and answers before reading the body.
  ASSERT_TRUE(base::writeFileAtomic(b.dir / "datei", "x", 0644));
  {
    std::lock_guard lk(b.mu);
    b.policy = [this](base::Context, const core::Offer&) {
      b.saveDir = b.dir / "datei/unter";
      return core::Decision{true, false};
    };
  }
  const std::string path = files / "gross.bin";
  ASSERT_TRUE(base::writeFileAtomic(path, "", 0644));
  std::filesystem::resize_file(path, 256LL << 20);
  auto sent = a.node->Send({local(path)}, "", b.peer());
  ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); }));
#ifdef _WIN32
  const std::string cause = base::windowsError(ERROR_DIRECTORY).text();
#else
  const std::string cause = base::systemError(ENOTDIR).text();
#endif
  EXPECT_EQ(find(*a.node, sent.ID).State, core::State::Failed);
  EXPECT_EQ(find(*a.node, sent.ID).Error, "gross.bin: Zielordner: " + cause);
  EXPECT_EQ(b.node->Transfers().at(0).State, core::State::Failed);
  EXPECT_EQ(b.node->Transfers().at(0).Error, "Zielordner: " + cause);
}

TEST(NodeStop, OpenRequestsGetTwoSecondsThenStopReturns) {
  Device a{"Anna"};
  core::NodeLimits longAsk;
  longAsk.askTimeout = 60s;
  Device b{"Bernd", longAsk};
  ASSERT_TRUE(b.start());
  {
    std::lock_guard lk(b.mu);
    b.policy = waitForever;
  }
  TempDir files;
  auto sent = a.node->Send({local(makeFile(files, "a.txt", "x"))}, "", b.peer());
  {
    std::unique_lock lk(b.mu);
    ASSERT_TRUE(b.cv.wait_for(lk, 10s, [&] { return b.questions == 1; }));
  }
  const auto start = std::chrono::steady_clock::now();
  b.node->Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1900ms);  // the open offer had its grace period
  EXPECT_LT(took, 10s);     // and then Stop returned anyway
  // The question ended with the connection; the sender learns it failed.
  ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); }));
  EXPECT_EQ(find(*a.node, sent.ID).State, core::State::Failed);
  ASSERT_TRUE(eventually([&] { return !b.node->Transfers().at(0).Active(); }));
  EXPECT_EQ(b.node->Transfers().at(0).State, core::State::Cancelled);
  b.node->Stop();  // a second Stop does nothing
}

// Nodes and discoveries made and dropped next to a running node, each followed at once
// by new TLS contexts: whatever threads they started have ended with them, so the heap
// stays whole and a node made afterwards still sends.
TEST(NodeStop, NodesMadeAndDroppedLeaveNothingRunning) {
  Device b{"Bernd"};
  ASSERT_TRUE(b.start());
  Device a{"Anna"};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    core::NewDiscovery([] { return core::Announcement{}; }, [] {}, b.port).reset();
    a.makeNode();
#ifdef _WIN32
    ASSERT_EQ(_heapchk(), _HEAPOK);
#endif
  }
  ASSERT_TRUE(a.start());
  auto sent = a.node->Send({}, "noch da", b.peer());
  ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); }));
  EXPECT_EQ(find(*a.node, sent.ID).State, core::State::Done) << find(*a.node, sent.ID).Error;
  std::lock_guard lk(b.mu);
  EXPECT_EQ(b.texts, (std::vector<std::string>{"Anna: noch da"}));
}

// A callback that throws on the receiver fails that transfer instead of leaving it
// "wartet" or "läuft" for ever (or ending the program), and the server serves on.
TEST_F(TwoNodes, ThrowingCallbackFailsOnlyItsTransfer) {
  for (const char* callback : {"Text", "SaveDir", "Ask"}) {
    SCOPED_TRACE(callback);
    const std::string name = callback;
    {
      std::lock_guard lk(b.mu);
      b.hook = [name](std::string_view c) {
        if (c == name) throw std::runtime_error("kaputt");
      };
      if (name == "Ask")
        b.policy = [](base::Context, const core::Offer&) -> core::Decision { throw std::runtime_error("kaputt"); };
    }
    auto f = local(makeFile(files, name + ".txt", "Inhalt"));
    auto sent = a.node->Send({f}, "Hallo", b.peer());
    ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); }));
    EXPECT_EQ(find(*a.node, sent.ID).State, core::State::Failed);
    ASSERT_TRUE(eventually([&] { return !b.node->Transfers().at(0).Active(); }, 10s));
    EXPECT_EQ(b.node->Transfers().at(0).State, core::State::Failed);
    EXPECT_EQ(b.node->Transfers().at(0).Error, "interner Fehler: kaputt");

    {
      std::lock_guard lk(b.mu);
      b.hook = nullptr;
      b.policy = nullptr;
    }
    auto again = a.node->Send({f}, "", b.peer());
    ASSERT_TRUE(eventually([&] { return finished(*a.node, again.ID); }));
    EXPECT_EQ(find(*a.node, again.ID).State, core::State::Done) << find(*a.node, again.ID).Error;
    EXPECT_EQ(b.node->Transfers().at(0).State, core::State::Done);
  }
}
