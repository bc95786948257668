// Offer notifications against a fake notification service on a private session bus.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "headless.h"
#include "pick/fake_desktop.h"
#include "ui/notify.h"

namespace {

using namespace std::chrono_literals;

// Runs the real notifier against a fake service that records Notify calls and sends back
// ActionInvoked signals. The bus address must be in the environment before makeNotifier() is
// called, and the fake must own its name before the first show(). Calls and activations arrive on
// other threads, so the tests read them under a mutex and poll instead of expecting them at once.
// Other tests need no bus: they check the wording of notices, the cut to UTF-16 fields and the
// notice raised by an offer in the headless app.
constexpr const char* kIface = "org.freedesktop.Notifications";

// The parts of a Notify call that the tests compare; the handler reads the other arguments and
// drops them.
struct NotifyCall {
  std::string app, summary, body;
  std::vector<std::string> actions;
};

// Answers Notify with ids from 7 on and can send ActionInvoked.
class FakeNotifications {
 public:
  // The order matters: the method and signal are registered before the event loop starts, so no
  // call can meet a half-built object. Once the constructor returns, the name is taken and calls
  // are answered on the loop's thread.
  explicit FakeNotifications(const std::string& address) {
    conn_ = sdbus::createSessionBusConnectionWithAddress(address);
    conn_->requestName(kIface);
    object_ = sdbus::createObject(*conn_, "/org/freedesktop/Notifications");
    object_->registerMethod(kIface, "Notify", "susssasa{sv}i", "u", [this](sdbus::MethodCall call) {
      NotifyCall c;
      uint32_t replaces = 0;
      std::string icon;
      std::map<std::string, sdbus::Variant> hints;
      int32_t timeout = 0;
      // The arguments must be read in the order of the signature, the unused ones included, or the
      // later ones would not line up.
      call >> c.app >> replaces >> icon >> c.summary >> c.body >> c.actions >> hints >> timeout;
      {
        // The call is recorded before the reply goes out, so a test can see it while the notifier
        // doesn't know its id yet.
        std::lock_guard lk(mu_);
        calls_.push_back(c);
      }
      auto reply = call.createReply();
      // Post-increment: the first notification gets 7, the next ones 8 and 9. The tests below rely
      // on these numbers.
      reply << next_++;
      reply.send();
    });
    object_->registerSignal(kIface, "ActionInvoked", "us");
    object_->finishRegistration();
    conn_->enterEventLoopAsync();
  }
  // The loop stops first so that no handler runs on an object being destroyed; the object goes
  // before the connection it was created on.
  ~FakeNotifications() {
    conn_->leaveEventLoop();
    object_.reset();
    conn_.reset();
  }
  std::vector<NotifyCall> calls() {
    std::lock_guard lk(mu_);
    // Returns a copy, so the caller can look through it after the lock is released.
    return calls_;
  }
  // Sends the signal for whatever id it is given, even one never handed out, which lets a test
  // play another program's notification.
  void invoke(uint32_t id, const std::string& action) {
    auto s = object_->createSignal(kIface, "ActionInvoked");
    s << id << action;
    object_->emitSignal(s);
  }

 private:
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> object_;
  std::mutex mu_;  // guards calls_
  std::vector<NotifyCall> calls_;
  std::atomic<uint32_t> next_{7};
};

// Polls every 10 ms for about five seconds, then checks one last time. The condition runs on the
// caller's thread and must take whatever lock its data needs.
template <class F>
bool eventually(F cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// Has an escape sequence and markup in the sender's name and markup in a file name, to show what
// the summary and the body each do with them.
core::Offer hostileOffer() {
  core::Offer o;
  o.From = {"Eve\x1b[31m <b>&Co</b>", "linux", "desktop", ""};
  o.Files = {{"1", "a<i>b</i>&c.txt", 10}, {"2", "zwei.txt", 20}};
  return o;
}

TEST(Notify, CallCarriesCleanedPlainTextAndActivationRaises) {
  PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "skipped: dbus-daemon could not be started";
  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  FakeNotifications service(bus.address());
  std::mutex mu;  // guards activated
  std::vector<std::string> activated;
  auto n = ui::makeNotifier([&](const std::string& target) {
    std::lock_guard lk(mu);
    activated.push_back(target);
  });
  auto raised = [&] {
    std::lock_guard lk(mu);
    return activated;
  };
  n->show(ui::offerNotice(hostileOffer()));
  ASSERT_TRUE(eventually([&] { return !service.calls().empty(); })) << "no Notify call";
  const NotifyCall c = service.calls().front();
  EXPECT_EQ(c.app, "Tarnwick");
  // The summary loses the control character but keeps its markup as it is; the body on the next
  // line has it escaped.
  EXPECT_EQ(c.summary, "Eve[31m <b>&Co</b> möchte senden");  // the escape character is gone
  EXPECT_EQ(c.body, "a&lt;i&gt;b&lt;/i&gt;&amp;c.txt und 1 weitere");
  ASSERT_GE(c.actions.size(), 2u);
  EXPECT_EQ(c.actions[0], "default");

  // Another program's notification, or another action, raises nothing.
  std::this_thread::sleep_for(100ms);  // the reply with the id is in
  service.invoke(99, "default");
  service.invoke(7, "other");
  // Sent last: signals from one connection arrive in order, so when this one has taken effect the
  // two before it have been handled as well.
  service.invoke(7, "default");
  ASSERT_TRUE(eventually([&] { return !raised().empty(); })) << "activation did not raise the window";
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(raised(), std::vector<std::string>{""});  // a question: the window alone

  // An arrival's activation names its row; each notification keeps its own target.
  core::Offer o;
  o.From = {"Frieda", "linux", "desktop", ""};
  o.Files = {{"1", "a.txt", 1}};
  n->show(ui::arrivalNotice(o, "row-1"));
  o.Files.clear();
  o.Text = "Hallo";
  // A text without files has the target "text", whatever row is passed in.
  n->show(ui::arrivalNotice(o, "row-2"));
  ASSERT_TRUE(eventually([&] { return service.calls().size() == 3; }));
  EXPECT_EQ(service.calls()[1].summary, "1 Datei von Frieda");
  std::this_thread::sleep_for(100ms);
  // The newer notification is activated first, so a notifier that remembered only its latest
  // target would fail: 9 gives "text", then 8 gives "row-1".
  service.invoke(9, "default");
  service.invoke(8, "default");
  ASSERT_TRUE(eventually([&] { return raised().size() == 3; }));
  EXPECT_EQ(raised(), (std::vector<std::string>{"", "text", "row-1"}));
}

// There is nothing to compare: the test passes if no call throws or crashes. First the bus runs
// but nobody owns the service's name, then the address leads to no socket at all. In both cases
// makeNotifier() must still return an object that show() can be called on.
TEST(Notify, NoServiceOrNoBusFailsNothing) {
  PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "skipped: dbus-daemon could not be started";
  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  {
    auto n = ui::makeNotifier([](const std::string&) {});
    n->show(ui::offerNotice(hostileOffer()));
    std::this_thread::sleep_for(100ms);
  }
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  auto n = ui::makeNotifier([](const std::string&) {});
  n->show(ui::offerNotice(hostileOffer()));
}

// A session bus that takes the connection and then says nothing (a hung or stopped
// bus daemon): making, using and dropping the notifier waits for none of its timeouts.
TEST(Notify, ABusThatNeverAnswersHoldsUpNothing) {
  char dir[] = "/tmp/tarnwick-deafbus-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing ever calls accept(): the kernel completes the connection from the backlog, and the
  // client then waits for an answer that doesn't come.
  ASSERT_EQ(::listen(listener, 8), 0);
  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);

  const auto start = std::chrono::steady_clock::now();
  {
    auto n = ui::makeNotifier([](const std::string&) {});
    n->show(ui::offerNotice(hostileOffer()));
    std::this_thread::sleep_for(100ms);  // the notifier's thread is at work on the connection
  }
  // Taken after the block, so the time includes the notifier's destructor, where waiting for a
  // stuck thread would show.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 5s) << "the notifier waited for a bus that never answers";
  ::close(listener);
  ::unlink(path.c_str());
  ::rmdir(dir);
}

TEST(Notify, TextSaysWhoAndWhat) {
  core::Offer o;
  o.From = {"Frieda", "android", "phone", ""};
  o.Text = "Hallo";
  EXPECT_EQ(ui::offerNotice(o).summary, "Frieda möchte senden");
  EXPECT_EQ(ui::offerNotice(o).body, "Text: Hallo");
  // The text is still set from above, so this offer has both a file and a text.
  o.Files = {{"1", "bild.jpg", 1}};
  EXPECT_EQ(ui::offerNotice(o).body, "bild.jpg und einen Text");
}

TEST(Notify, ArrivalsSayHowManyFromWhomOrTheTextsStart) {
  struct Case {
    std::vector<core::FileInfo> files;
    std::string text, summary, body, target;
  };
  // The line break and the tab each become a space. These first 22 characters and 58 of the x make
  // the 80 that are kept before the dots.
  const std::string longText = "Zeile eins\nZeile zwei\t" + std::string(200, 'x');
  const Case cases[] = {
      {{{"1", "bild.jpg", 1}}, "", "1 Datei von Frieda", "bild.jpg", "t1"},
      {{{"1", "a.txt", 1}, {"2", "b.txt", 2}, {"3", "c.txt", 3}},
       "",
       "3 Dateien von Frieda",
       "a.txt und 2 weitere",
       "t1"},
      {{{"1", "a.txt", 1}}, "Hallo", "1 Datei von Frieda", "a.txt · Text: Hallo", "t1"},
      // A folder is one, whatever it holds.
      {{{"1", "a.jpg", 1, "Fotos"}, {"2", "b.jpg", 1, "Fotos/2024"}, {"3", "c.txt", 1}},
       "",
       "3 Dateien von Frieda",
       "Fotos – 2 Dateien und 1 weitere",
       "t1"},
      {{}, "Hallo\nWelt", "Text von Frieda", "Hallo Welt", "text"},
      {{}, longText, "Text von Frieda", "Zeile eins Zeile zwei " + std::string(58, 'x') + " …", "text"},
  };
  for (const Case& c : cases) {
    core::Offer o;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, "eda"
    // would become part of the escape.
    o.From = {
        "Fri\x1b"
        "eda",
        "linux", "desktop", ""};
    o.Files = c.files;
    o.Text = c.text;
    const ui::NotifyText n = ui::arrivalNotice(o, "t1");
    EXPECT_EQ(n.summary, c.summary) << c.body;
    EXPECT_EQ(n.body, c.body);
    EXPECT_EQ(n.target, c.target) << c.body;
  }
}

// Here the notice comes from the app itself when an offer waits for an answer. Declining at the
// end settles the offer, so the test doesn't leave with the question still open.
TEST_F(Headless, AnOfferAsksForAttention) {
  Asked answer(*app, hostileOffer());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(win.noticeMu);
    return !win.notices.empty();
  }));
  {
    std::lock_guard lk(win.noticeMu);
    EXPECT_EQ(win.notices[0].summary, "Eve[31m <b>&Co</b> möchte senden");
  }
  click("Ablehnen");
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
}

}  // namespace

namespace {

// The limit counts UTF-16 units, where the emoji takes two. "abc📱d" has six, so with a limit of 5
// four remain beside the ellipsis; the fourth would be half a pair and is dropped, leaving a
// result of four units. That is why the size is checked as at most the limit, not equal to it.
TEST(Notify, BalloonTextsFitTheirFieldsInUtf16) {
  struct Case {
    const char* what;
    std::string in;
    size_t units;
    std::u16string want;
  };
  const Case cases[] = {
      {"fits", "Grüße", 10, u"Grüße"},
      {"exactly", "abcde", 5, u"abcde"},
      {"cut with an ellipsis", "abcdef", 5, u"abcd…"},
      {"emoji as a surrogate pair", "a📱", 3, u"a📱"},
      {"never half a pair", "abc📱d", 5, u"abc…"},
      {"a long text is cut, not read whole", std::string(100000, 'x'), 4, u"xxx…"},
  };
  for (const Case& c : cases) {
    const std::u16string got = ui::balloonText(c.in, c.units);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_LE(got.size(), c.units) << c.what;
  }
}

}  // namespace
