/*
 * Checks who may take an offered file and when a session ends, then how the transfer list keeps
 * its records. Each session test opens a session from an offer, and most then take files from it
 * or end it by close, cancel or expire. Time comes from a clock the test moves by hand, so limits
 * of hours pass without waiting. An upload lasts as long as the object take returned, so the
 * scopes here decide when it ends.
 */
#include "core/sessions.h"

#include <gtest/gtest.h>

#include "core/transferlist.h"

using namespace std::chrono_literals;

namespace {

// The function handed out reads t through this, so the clock must stay in place and outlive the
// Sessions using it; each test therefore declares it first.
struct FakeClock {
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point() + 1h;
  core::SteadyClock fn() {
    return [this] { return t; };
  }
};

// Names derive from the ids, so file "1" is called "name-1" and a test can tell which file it was
// given.
core::Offer offerOf(std::string fp, const std::vector<std::string>& ids) {
  core::Offer o;
  o.Fingerprint = std::move(fp);
  for (const auto& id : ids) o.Files.push_back(core::FileInfo{id, "name-" + id, 10});
  return o;
}

TEST(Sessions, AFileIsTakenOnceAndOnlyByItsSender) {
  FakeClock clock;
  core::Sessions sessions(clock.fn());
  auto s = sessions.open(offerOf("fp-a", {"1", "2"}), std::make_shared<core::Transfer>());
  const std::string other = sessions.open(offerOf("fp-b", {"1"}), std::make_shared<core::Transfer>())->id;
  ASSERT_NE(s->id, other);
  struct Case {
    std::string sid, fid, fp;
    bool taken;
  };
  // The rows run in order on the same two sessions. The refused tries come first and must not use
  // up file 1, which the fourth row still gets and the fifth no longer does.
  const Case cases[] = {
      {s->id, "1", "fp-b", false},                                                               // another sender
      {s->id, "3", "fp-a", false},                                                               // not offered
      {"unknown", "1", "fp-a", false}, {s->id, "1", "fp-a", true}, {s->id, "1", "fp-a", false},  // its upload has begun
      {other, "1", "fp-a", false},  // the other sender's session
      {other, "1", "fp-b", true},      {s->id, "2", "fp-a", true},
  };
  for (const auto& c : cases) {
    // The upload ends with each pass of the loop, yet its file stays taken: a second take is
    // refused even with no upload under way.
    auto up = sessions.take(c.sid, c.fid, c.fp);
    EXPECT_EQ(static_cast<bool>(up), c.taken) << c.sid << " " << c.fid << " " << c.fp;
    if (up) {
      EXPECT_EQ(up.file.ID, c.fid);
      EXPECT_EQ(up.file.Name, "name-" + c.fid);
      EXPECT_EQ(up.session->fp, c.fp);
    }
  }
}

TEST(Sessions, TheLastArrivalIsTold) {
  FakeClock clock;
  core::Sessions sessions(clock.fn());
  auto s = sessions.open(offerOf("fp", {"1", "2", "3"}), std::make_shared<core::Transfer>());
  // The call names no file, so the answer rests on the count: with three files offered, the third
  // call is the last arrival.
  EXPECT_FALSE(s->arrived());
  EXPECT_FALSE(s->arrived());
  EXPECT_TRUE(s->arrived());
}

TEST(Sessions, CloseAndCancelEndASession) {
  FakeClock clock;
  core::Sessions sessions(clock.fn());
  auto closed = sessions.open(offerOf("fp", {"1"}), std::make_shared<core::Transfer>());
  auto cancelled = sessions.open(offerOf("fp", {"1"}), std::make_shared<core::Transfer>());
  EXPECT_EQ(sessions.close(closed->id), closed);
  // A session is handed back by one close; a repeated one gets null.
  EXPECT_EQ(sessions.close(closed->id), nullptr);
  EXPECT_FALSE(sessions.take(closed->id, "1", "fp"));
  EXPECT_FALSE(closed->ctx.done());  // a close leaves an upload under way alone

  sessions.cancel(cancelled);
  EXPECT_TRUE(cancelled->ctx.done());
  EXPECT_EQ(sessions.find(cancelled->id, "fp"), nullptr);
  EXPECT_EQ(sessions.size(), 0u);
}

TEST(Sessions, ExpiryEndsOldAndAbandonedSessions) {
  const auto ttl = std::chrono::milliseconds(24h);
  const auto quiet = std::chrono::milliseconds(75s);
  struct Case {
    const char* name;
    bool uploading;                   // an upload taken and still under way
    std::chrono::milliseconds after;  // since the last upload began or ended
    bool open;                        // still open after expire
    bool abandoned;                   // given back to be failed
  };
  // The quiet limit is 75s: exactly 75s keeps the session, 76s gives it up. A running upload holds
  // that limit off, but not the 24h lifetime. At 25h the session can no longer be found, yet it is
  // not reported as abandoned and its context is not ended.
  const Case cases[] = {
      {"quiet, within the limit", false, 75s, true, false},
      {"quiet past the limit", false, 76s, false, true},
      {"an upload under way, long", true, 1h, true, false},
      {"an upload under way, past the lifetime", true, 25h, false, false},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    core::Sessions sessions(clock.fn());
    auto s = sessions.open(offerOf("fp", {"1", "2"}), std::make_shared<core::Transfer>());
    // Declared outside the condition so that the upload is still alive when expire runs.
    std::optional<core::Sessions::Upload> up;
    if (c.uploading) up.emplace(sessions.take(s->id, "1", "fp"));
    clock.t += c.after;
    const auto abandoned = sessions.expire(ttl, quiet);
    EXPECT_EQ(sessions.find(s->id, "fp") != nullptr, c.open) << c.name;
    ASSERT_EQ(abandoned.size(), c.abandoned ? 1u : 0u) << c.name;
    EXPECT_EQ(s->ctx.done(), c.abandoned) << c.name;
  }
}

TEST(Sessions, AnUploadThatEndedCountsFromItsEnd) {
  FakeClock clock;
  core::Sessions sessions(clock.fn());
  auto s = sessions.open(offerOf("fp", {"1", "2"}), std::make_shared<core::Transfer>());
  {
    auto up = sessions.take(s->id, "1", "fp");
    ASSERT_TRUE(up);
    clock.t += 10min;  // a long upload
  }
  // 70s after the end is within the 75s limit, although the upload began 670s ago; 6s more make
  // 76s and pass it.
  clock.t += 70s;
  EXPECT_TRUE(sessions.expire(24h, 75s).empty());
  clock.t += 6s;
  EXPECT_EQ(sessions.expire(24h, 75s).size(), 1u);
}

TEST(TransferList, KeepsTheNewestAndCancelsOnlyWhatRuns) {
  int changes = 0;
  core::TransferList list([&] { ++changes; });
  std::vector<std::shared_ptr<core::Transfer>> added;
  int cancelled = 0;
  // Five more than the limit are added, so added[0] to added[4] drop out and added[5] is the
  // oldest left. The vector keeps the dropped records alive, so their ids can still be used.
  for (size_t i = 0; i < core::kMaxTransfers + 5; ++i) {
    added.push_back(std::make_shared<core::Transfer>(i % 2 == 0, "peer", std::vector<core::FileInfo>{}, ""));
    list.add(added.back(), [&] { ++cancelled; });
  }
  EXPECT_EQ(list.size(), core::kMaxTransfers);
  EXPECT_EQ(list.all().front().ID, added.back()->ID);  // newest first
  EXPECT_EQ(list.all().back().ID, added[5]->ID);

  list.cancel(added[0]->ID);  // gone from the list: nothing runs
  EXPECT_EQ(cancelled, 0);
  list.fail(added[6], "kaputt");
  list.cancel(added[6]->ID);  // ended already
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(list.copy(added[6]).State, core::State::Failed);
  list.cancel(added[7]->ID);
  list.cancel(added[7]->ID);  // once
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(list.copy(added[7]).State, core::State::Cancelled);

  // The failed added[6] and the cancelled added[7] go, the rest are still waiting: hence two
  // fewer.
  list.clearFinished();
  EXPECT_EQ(list.size(), core::kMaxTransfers - 2);
  EXPECT_GT(changes, 0);
}

TEST(Transfer, ANewRecordWaitsWithItsSumAndAFreshID) {
  const std::vector<core::FileInfo> files = {{"1", "a", 5}, {"2", "b", 7}};
  core::Transfer a(true, "Gerät", files, "hallo");
  core::Transfer b(false, "Gerät", files, "");
  // The sum of the file sizes, 5 + 7.
  EXPECT_EQ(a.Total, 12);
  EXPECT_EQ(a.State, core::State::Waiting);
  EXPECT_TRUE(a.Incoming);
  EXPECT_FALSE(b.Incoming);
  EXPECT_EQ(a.Files, files);
  EXPECT_EQ(a.Text, "hallo");
  EXPECT_EQ(a.ID.size(), 32u);
  EXPECT_NE(a.ID, b.ID);
  EXPECT_NE(a.Started, core::Transfer::Clock::time_point{});
}

}  // namespace
