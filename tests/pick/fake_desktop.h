#pragma once
// A private session bus with a fake desktop portal, fake dialog programs on PATH,
// and environment changes that are undone when the test ends.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pick/linux_internal.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

extern char** environ;

// A dbus-daemon of our own on a socket in a temporary folder. It activates no
// services, so no real portal can answer on it.
class PrivateBus {
 public:
  explicit PrivateBus(bool refuseMatchRules = false) {
    const std::string conf = dir_ / "bus.conf";
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:path="
                        << (dir_ / "bus")
                        << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                        << (refuseMatchRules ? "  <limit name=\"max_match_rules_per_connection\">0</limit>\n" : "")
                        << "</busconfig>\n";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=3"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string line;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    address_ = line;
  }
  ~PrivateBus() { stop(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return pid_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// One call to OpenFile as the fake portal saw it.
struct PortalCall {
  std::string sender;
  std::string parent;
  std::string title;
  std::map<std::string, sdbus::Variant> options;
  std::string token;
  // The caller's match rules on the bus while the call was being answered.
  std::vector<std::string> rulesDuringCall;
};

// A Response signal to send: its path (empty: the request path), and its body.
struct PortalSignal {
  std::string path;
  std::function<void(sdbus::Signal&)> body;
  std::string member = "Response";
};

inline PortalSignal response(uint32_t code, const std::vector<std::string>& uris) {
  return {"", [code, uris](sdbus::Signal& s) {
            std::map<std::string, sdbus::Variant> results;
            results["uris"] = sdbus::Variant(uris);
            s << code << results;
          }};
}

// What the fake portal does when OpenFile is called.
struct PortalScript {
  std::vector<PortalSignal> before;         // sent before the reply
  std::vector<PortalSignal> after;          // sent after the reply, after a pause
  std::string handle;                       // the returned handle; empty: the request path
  bool replyNotAPath = false;               // answer with a text instead of an object path
  bool fail = false;                        // answer with an error
  std::chrono::milliseconds replyDelay{0};  // pause before the reply
};

inline PortalScript answerFirst(std::vector<PortalSignal> signals) {
  PortalScript s;
  s.before = std::move(signals);
  return s;
}
inline PortalScript answerLater(std::vector<PortalSignal> signals, std::string handle = "") {
  PortalScript s;
  s.after = std::move(signals);
  s.handle = std::move(handle);
  return s;
}
inline PortalScript failing() {
  PortalScript s;
  s.fail = true;
  return s;
}
inline PortalScript notAPath() {
  PortalScript s;
  s.before = {response(0, {"file:///p"})};
  s.replyNotAPath = true;
  return s;
}

class FakePortal {
 public:
  FakePortal(const std::string& address, PortalScript script) : script_(std::move(script)) {
    conn_ = sdbus::createSessionBusConnectionWithAddress(address);
    observer_ = sdbus::createSessionBusConnectionWithAddress(address);
    conn_->requestName("org.freedesktop.portal.Desktop");
    object_ = sdbus::createObject(*conn_, "/org/freedesktop/portal/desktop");
    object_->registerMethod("org.freedesktop.portal.FileChooser", "OpenFile", "ssa{sv}", "o",
                            [this](sdbus::MethodCall call) { openFile(std::move(call)); });
    object_->finishRegistration();
    conn_->enterEventLoopAsync();
  }
  ~FakePortal() { stop(); }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Ends the portal's event loop; needed before its bus goes away.
  void stop() {
    if (!conn_) return;
    conn_->leaveEventLoop();
    requestObjects_.clear();
    object_.reset();
    conn_.reset();
    observer_.reset();
  }

  std::vector<PortalCall> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool replied() const { return replied_; }

  // The match rules each connection on the bus has now.
  static std::map<std::string, std::vector<std::string>> matchRules(sdbus::IConnection& conn) {
    auto bus = sdbus::createProxy(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    std::map<std::string, std::vector<std::string>> rules;
    bus->callMethod("GetAllMatchRules").onInterface("org.freedesktop.DBus.Debug.Stats").storeResultsTo(rules);
    return rules;
  }

 private:
  void emit(const PortalSignal& sig, const std::string& defaultPath) {
    const std::string path = sig.path.empty() ? defaultPath : sig.path;
    auto obj = sdbus::createObject(*conn_, path);
    auto s = obj->createSignal("org.freedesktop.portal.Request", sig.member);
    sig.body(s);
    obj->emitSignal(s);
    requestObjects_.push_back(std::move(obj));
  }

  void openFile(sdbus::MethodCall call) {
    PortalCall c;
    c.sender = call.getSender();
    call >> c.parent >> c.title >> c.options;
    if (auto it = c.options.find("handle_token"); it != c.options.end()) c.token = it->second.get<std::string>();
    std::string sender = c.sender.substr(1);
    for (char& ch : sender) {
      if (ch == '.') ch = '_';
    }
    const std::string requestPath = "/org/freedesktop/portal/desktop/request/" + sender + "/" + c.token;
    auto rules = matchRules(*observer_);
    c.rulesDuringCall = rules[c.sender];
    {
      std::lock_guard lock(mu_);
      calls_.push_back(c);
    }
    if (script_.fail) throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "no dialog today");
    const std::string handle = script_.handle.empty() ? requestPath : script_.handle;
    for (const PortalSignal& s : script_.before) emit(s, handle);
    std::this_thread::sleep_for(script_.replyDelay);
    auto reply = call.createReply();
    if (script_.replyNotAPath) {
      reply << handle;
    } else {
      reply << sdbus::ObjectPath(handle);
    }
    reply.send();
    replied_ = true;
    if (!script_.after.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      for (const PortalSignal& s : script_.after) emit(s, handle);
    }
  }

  PortalScript script_;
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IConnection> observer_;
  std::unique_ptr<sdbus::IObject> object_;
  std::vector<std::unique_ptr<sdbus::IObject>> requestObjects_;  // only touched on the loop thread
  std::mutex mu_;                                                // guards calls_
  std::vector<PortalCall> calls_;
  std::atomic<bool> replied_{false};
};

// The sd-bus connection under an sdbus-c++ one. sdbus-c++ 1.x has no accessor for it,
// but every message made on the connection knows its bus.
inline sd_bus* sdBusOf(sdbus::IConnection& conn) {
  struct Raw : sdbus::Message {
    static void* of(const sdbus::Message& m) { return m.*(&Raw::msg_); }
  };
  auto proxy = sdbus::createProxy(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  auto call = proxy->createMethodCall("org.freedesktop.DBus.Peer", "Ping");
  return sd_bus_message_get_bus(static_cast<sd_bus_message*>(Raw::of(call)));
}

namespace pick {
// The pickers' portal seam on a test's sdbus-c++ connection: the very same bus, so its
// default call time-out and its match rules are the ones the portal code meets.
inline base::Result<std::vector<std::string>> portal(sdbus::IConnection& conn, const std::string& title, bool folder) {
  return portal(sdBusOf(conn), title, folder);
}
}  // namespace pick

// A fake dialog program: records its arguments and prints the given output.
class FakeProgram {
 public:
  FakeProgram(const TempDir& bin, const std::string& name, const std::string& output, int exitStatus = 0)
      : argsFile_(bin / (name + ".args")) {
    ::unlink(argsFile_.c_str());
    const std::string path = bin / name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "printf '%s\\0' \"$@\" > '" << argsFile_ << "'\n"
                        << "/bin/cat <<'TARNWICK_OUTPUT_END'\n"
                        << output << "\nTARNWICK_OUTPUT_END\n"
                        << "exit " << exitStatus << "\n";
    ::chmod(path.c_str(), 0755);
  }

  bool ran() const { return ::access(argsFile_.c_str(), F_OK) == 0; }

  // The arguments of its last run.
  std::vector<std::string> args() const {
    std::ifstream in(argsFile_, std::ios::binary);
    std::vector<std::string> out;
    std::string a;
    while (std::getline(in, a, '\0')) out.push_back(a);
    return out;
  }

 private:
  std::string argsFile_;
};
