// The pickers against a fake desktop portal on a private session bus.

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "fake_desktop.h"
#include "pick/linux_internal.h"
#include "pick/pick.h"

using base::ErrorKind;
using namespace std::chrono_literals;

namespace {

// Runs the pickers against a scripted portal and fake dialog programs, and checks both the result
// and what was asked for. The fixture points the session bus address and PATH at places owned by
// the test, so the portal and programs a test needs must be set up before it calls a picker. A
// PortalScript's answer reaches the picker as signals on the private bus, while the call's options
// and the caller's match rules are recorded for calls(). Tests of pick::Files and pick::Folder
// include the fallback to programs; those that call pick::portal see its own error instead.
const std::string kFilesTitle = "Dateien zum Senden wählen";
const std::string kFolderTitle = "Ordner für empfangene Dateien";

// The body is the code alone, without the results map that response() writes after it.
PortalSignal shortResponse(uint32_t code) {
  return {"", [code](sdbus::Signal& s) { s << code; }};
}

// The int32_t goes out as D-Bus type i where response() sends u; the rest of the body is the same.
PortalSignal signedCodeResponse(int32_t code, const std::vector<std::string>& uris) {
  return {"", [code, uris](sdbus::Signal& s) {
            std::map<std::string, sdbus::Variant> results;
            results["uris"] = sdbus::Variant(uris);
            s << code << results;
          }};
}

// The results map is there and not empty, but has no uris key, which differs from a uris entry
// with an empty list.
PortalSignal responseWithout(uint32_t code) {
  return {"", [code](sdbus::Signal& s) {
            std::map<std::string, sdbus::Variant> results;
            results["choices"] = sdbus::Variant(std::string("none"));
            s << code << results;
          }};
}

// Comparing the whole set of names makes an unexpected option fail a test just as a missing one
// does.
std::set<std::string> keys(const std::map<std::string, sdbus::Variant>& m) {
  std::set<std::string> out;
  for (const auto& [k, v] : m) out.insert(k);
  return out;
}

// Waits for cond, up to a generous limit for a slow machine.
template <class F>
bool eventually(F cond) {
  // A thousand sleeps of 10 ms allow about ten seconds; the check after the loop covers a change
  // during the last sleep.
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can rely on a working
    // bus.
    if (!bus.ok()) GTEST_SKIP() << "skipped: dbus-daemon could not be started";
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // PATH is replaced, not extended, so an installed zenity cannot be found. The bus member was
    // built before this, while dbus-daemon could still be looked up on the old PATH.
    env.set("PATH", bin.path());
  }
  void startPortal(PortalScript script) {
    // The old portal has to give up its bus name first: make_unique would otherwise build the new
    // one, which requests the same name, while the old one still owns it.
    portal.reset();
    portal = std::make_unique<FakePortal>(bus.address(), std::move(script));
  }

  PrivateBus bus;
  TempDir bin;
  // Declared after bus and bin, so it is destroyed before them.
  ScopedEnv env;
  std::unique_ptr<FakePortal> portal;  // goes before the bus
};

TEST_F(PortalTest, FilesAnsweredBeforeTheCallReturns) {
  FakeProgram zenity(bin, "zenity", "/from/zenity");
  // The signal is sent before the reply, so a picker that began to listen only once it had the
  // returned handle would miss it.
  startPortal(answerFirst(
      {response(0, {"file:///tmp/Mein%20Bericht.pdf", "https://example.org/x", "file:///tmp/a//b/../c.txt"})}));

  auto got = pick::Files(kFilesTitle);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (std::vector<std::string>{"/tmp/Mein Bericht.pdf", "/tmp/a/c.txt"}));
  EXPECT_FALSE(zenity.ran());

  auto calls = portal->calls();
  ASSERT_EQ(calls.size(), 1u);
  const PortalCall& c = calls[0];
  EXPECT_EQ(c.parent, "");
  EXPECT_EQ(c.title, kFilesTitle);
  // For files the directory option is left out, not sent as false.
  EXPECT_EQ(keys(c.options), (std::set<std::string>{"handle_token", "multiple", "modal"}));
  EXPECT_TRUE(std::regex_match(c.token, std::regex("tarnwick[0-9]{12}"))) << c.token;
  EXPECT_TRUE(c.options.at("multiple").get<bool>());
  EXPECT_TRUE(c.options.at("modal").get<bool>());
  // The rule for the predicted request path was on the bus before the call came.
  const std::string rule = pick::responseRule(pick::requestPath(c.sender, c.token));
  // Comparing with a list of one also shows that the caller had no other rule at that moment.
  EXPECT_EQ(c.rulesDuringCall, std::vector<std::string>{rule});
}

TEST_F(PortalTest, FolderAsksForADirectory) {
  startPortal(answerFirst({response(0, {"file:///srv/Eingang%20neu", "file:///srv/other"})}));

  auto got = pick::Folder(kFolderTitle);
  ASSERT_TRUE(got) << got.error().text();
  // Two URIs were sent; Folder takes the first and ignores the second without an error.
  EXPECT_EQ(*got, "/srv/Eingang neu");

  auto calls = portal->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, kFolderTitle);
  EXPECT_EQ(keys(calls[0].options), (std::set<std::string>{"handle_token", "multiple", "modal", "directory"}));
  EXPECT_FALSE(calls[0].options.at("multiple").get<bool>());
  EXPECT_TRUE(calls[0].options.at("modal").get<bool>());
  EXPECT_TRUE(calls[0].options.at("directory").get<bool>());
}

TEST_F(PortalTest, EndsWithoutAChoiceGiveCancelled) {
  FakeProgram zenity(bin, "zenity", "/from/zenity");
  struct Case {
    const char* name;
    PortalSignal answer;
  };
  // The first case carries a usable URI, so its code 1 alone must end it. The last three have code
  // 0 and end for want of a file path.
  const Case cases[] = {
      {"cancelled by the user", response(1, {"file:///tmp/x"})},
      {"ended otherwise", response(2, {})},
      {"only non-file URIs", response(0, {"https://example.org/a", "trash:///b"})},
      {"no URIs", response(0, {})},
      {"no uris entry", responseWithout(0)},
  };
  for (const Case& c : cases) {
    startPortal(answerFirst({c.answer}));
    auto files = pick::Files(kFilesTitle);
    ASSERT_FALSE(files) << c.name;
    EXPECT_TRUE(files.error().is(ErrorKind::Cancelled)) << c.name;
    EXPECT_EQ(files.error().text(), "abgebrochen");

    startPortal(answerFirst({c.answer}));
    auto folder = pick::Folder(kFolderTitle);
    ASSERT_FALSE(folder) << c.name;
    EXPECT_TRUE(folder.error().is(ErrorKind::Cancelled)) << c.name;
  }
  // An answer from the portal is final: the fallback programs are not asked.
  EXPECT_FALSE(zenity.ran());
}

TEST_F(PortalTest, WaitsForAnAnswerAfterTheReply) {
  // The fake waits 200 ms between reply and signal, so the picker must go on waiting after its
  // call has returned.
  startPortal(answerLater({response(0, {"file:///home/u/sp%C3%A4t.txt"})}));
  auto got = pick::Files(kFilesTitle);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, std::vector<std::string>{"/home/u/spät.txt"});
}

TEST_F(PortalTest, SkipsShortSignalsAndTakesOtherCodesAsZero) {
  // The first signal has a code of 1 but no results: it is passed over. The second
  // carries its code as a signed number, which does not count as a code at all.
  startPortal(answerFirst({shortResponse(1), signedCodeResponse(1, {"file:///x/y"})}));
  auto got = pick::Files(kFilesTitle);
  ASSERT_TRUE(got) << got.error().text();
  // Taking either 1 as the code would have given Cancelled; getting the path shows that the signed
  // code was treated as 0.
  EXPECT_EQ(*got, std::vector<std::string>{"/x/y"});
}

TEST_F(PortalTest, AcceptsAnswerOnAHandleOtherThanPredicted) {
  // The signal goes out on the returned handle, which contains neither sender nor token, so
  // listening on the predicted path alone would never see it.
  startPortal(answerLater({response(0, {"file:///a/b"})}, "/org/freedesktop/portal/desktop/request/old/7"));
  auto got = pick::Files(kFilesTitle);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, std::vector<std::string>{"/a/b"});
}

TEST_F(PortalTest, UnusablePortalFallsBackToZenity) {
  struct Case {
    const char* name;
    std::optional<PortalScript> script;  // none: no portal on the bus
  };
  const Case cases[] = {
      {"no portal", std::nullopt},
      {"call fails", failing()},
      {"reply is not an object path", notAPath()},
  };
  for (const Case& c : cases) {
    // Needed for a case without a script, which would otherwise still find the portal of an
    // earlier round.
    portal.reset();
    if (c.script) startPortal(*c.script);
    // Building the fake again deletes its recorded arguments, so args() below belongs to this
    // round.
    FakeProgram zenity(bin, "zenity", "\n  /z/eins.txt  \n\n/z/zwei.txt\n");
    auto got = pick::Files(kFilesTitle);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    // In the last case the portal had already signalled /p before its unusable reply; that answer
    // must be dropped in favour of zenity's.
    EXPECT_EQ(*got, (std::vector<std::string>{"/z/eins.txt", "/z/zwei.txt"})) << c.name;
    EXPECT_EQ(zenity.args(),
              (std::vector<std::string>{"--file-selection", "--multiple", "--separator=\n", "--title=" + kFilesTitle}))
        << c.name;
  }
}

// No portal is started, so Files goes on to zenity. Its exit status 1 counts as the user's answer,
// and kdialog is there to show that no further program is tried.
TEST_F(PortalTest, ZenityCancelIsFinal) {
  FakeProgram zenity(bin, "zenity", "", 1);
  FakeProgram kdialog(bin, "kdialog", "/from/kdialog");
  auto got = pick::Files(kFilesTitle);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(ErrorKind::Cancelled));
  EXPECT_TRUE(zenity.ran());
  EXPECT_FALSE(kdialog.ran());
}

TEST(PortalRefused, RefusedMatchRuleFallsBack) {
  // With a limit of 0 the daemon refuses even the first match rule. The limit is set in the bus's
  // constructor, so this test cannot use the fixture's bus.
  PrivateBus bus(/*refuseMatchRules=*/true);
  if (!bus.ok()) GTEST_SKIP() << "skipped: dbus-daemon could not be started";
  TempDir bin;
  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  env.set("PATH", bin.path());
  FakeProgram zenity(bin, "zenity", "/srv/z");
  {
    FakePortal portal(bus.address(), answerFirst({response(0, {"file:///p"})}));
    auto got = pick::Folder(kFolderTitle);
    // Without a match rule the answer could not arrive and the wait has no time limit, so the
    // picker must turn to zenity before it makes the call.
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, "/srv/z");
    EXPECT_TRUE(portal.calls().empty());  // the portal was never asked
  }
  EXPECT_EQ(zenity.args(), (std::vector<std::string>{"--file-selection", "--directory", "--title=" + kFolderTitle}));
}

TEST_F(PortalTest, BusGoneWhileWaitingGivesCancelled) {
  startPortal({});  // replies, never answers
  // Files blocks until an answer comes, so it runs on its own thread while this one takes the bus
  // away.
  auto pending = std::async(std::launch::async, [] { return pick::Files(kFilesTitle); });
  ASSERT_TRUE(eventually([&] { return portal->replied(); }));
  // Still waiting: there is no time limit.
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
  // The portal's event loop must end before the daemon it is connected to is stopped.
  portal->stop();
  bus.stop();
  // This blocks until Files returns, so a picker that missed the lost connection would show up as
  // a hang.
  auto got = pending.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(ErrorKind::Cancelled)) << got.error().text();
}

TEST_F(PortalTest, CallHasNoTimeLimit) {
  auto conn = sdbus::createSessionBusConnectionWithAddress(bus.address());
  conn->setMethodCallTimeout(300ms);  // the connection's limit for calls that set none
  PortalScript script = answerFirst({response(0, {"file:///slow"})});
  // More than three times the connection's 300 ms limit, so the call succeeds only if it sets its
  // own.
  script.replyDelay = 1000ms;
  startPortal(script);
  auto got = pick::portal(*conn, "Titel", false);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, std::vector<std::string>{"/slow"});
}

TEST_F(PortalTest, MatchRuleRemovedOnEveryWayOut) {
  struct Case {
    const char* name;
    PortalScript script;
    bool wantPaths;
    // Read only when no paths are wanted; Plain just fills the field in the other rows.
    ErrorKind wantKind;
  };
  const Case cases[] = {
      {"paths", answerFirst({response(0, {"file:///a"})}), true, ErrorKind::Plain},
      {"cancelled", answerFirst({response(1, {})}), false, ErrorKind::Cancelled},
      {"later answer", answerLater({response(2, {})}), false, ErrorKind::Cancelled},
      {"other handle", answerLater({response(0, {"file:///b"})}, "/x/y/z"), true, ErrorKind::Plain},
      {"not a path", notAPath(), false, ErrorKind::NoDialog},
      {"call fails", failing(), false, ErrorKind::NoDialog},
  };
  // All cases share one connection, so a rule left behind by one would still be there in the next.
  auto conn = sdbus::createSessionBusConnectionWithAddress(bus.address());
  const std::string me = conn->getUniqueName();
  for (const Case& c : cases) {
    startPortal(c.script);
    // Called directly, the portal code reports NoDialog where Files would go on to a program.
    auto got = pick::portal(*conn, "Titel", false);
    EXPECT_EQ(got.has_value(), c.wantPaths) << c.name;
    if (!got) {
      EXPECT_TRUE(got.error().is(c.wantKind)) << c.name << ": " << got.error().text();
    }
    ASSERT_EQ(portal->calls().size(), 1u) << c.name;
    // Shows that there was a rule to remove; without this the empty list below would prove
    // nothing.
    EXPECT_FALSE(portal->calls()[0].rulesDuringCall.empty()) << c.name;
    // Asked over the same connection, so the bus has handled our removals first.
    EXPECT_TRUE(FakePortal::matchRules(*conn)[me].empty()) << c.name;
  }
  // And without a portal at all.
  portal.reset();
  // Asks for a folder this time, and fails because no one owns the portal's name.
  auto got = pick::portal(*conn, "Titel", true);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(ErrorKind::NoDialog));
  EXPECT_TRUE(FakePortal::matchRules(*conn)[me].empty());
}

}  // namespace
