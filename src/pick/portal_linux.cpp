// The desktop portal's FileChooser over the D-Bus session bus.

#include <poll.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <deque>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>

#include "base/fileutil.h"
#include "pick/linux_internal.h"

namespace pick {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

bool atEnd(sdbus::Message& m) {
  std::string type, contents;
  m.peekType(type, contents);
  return type.empty() || type[0] == '\0';
}

// Reads past one value of any type.
void skipValue(sdbus::Message& m) {
  std::string type, contents;
  m.peekType(type, contents);
  switch (type.empty() ? '\0' : type[0]) {
    case 'y': { uint8_t v; m >> v; return; }
    case 'b': { bool v; m >> v; return; }
    case 'n': { int16_t v; m >> v; return; }
    case 'q': { uint16_t v; m >> v; return; }
    case 'i': { int32_t v; m >> v; return; }
    case 'u': { uint32_t v; m >> v; return; }
    case 'x': { int64_t v; m >> v; return; }
    case 't': { uint64_t v; m >> v; return; }
    case 'd': { double v; m >> v; return; }
    case 's': { std::string v; m >> v; return; }
    case 'o': { sdbus::ObjectPath v; m >> v; return; }
    case 'g': { sdbus::Signature v; m >> v; return; }
    case 'h': { sdbus::UnixFd v; m >> v; return; }
    case 'v':
      m.enterVariant(contents);
      skipValue(m);
      m.exitVariant();
      return;
    case 'a':
      m.enterContainer(contents);
      while (!atEnd(m)) skipValue(m);
      m.exitContainer();
      return;
    case 'r':
      m.enterStruct(contents);
      while (!atEnd(m)) skipValue(m);
      m.exitStruct();
      return;
    case 'e':
      m.enterDictEntry(contents);
      while (!atEnd(m)) skipValue(m);
      m.exitDictEntry();
      return;
    default:
      throw sdbus::Error("org.freedesktop.DBus.Error.InvalidSignature", "unknown type");
  }
}

struct Response {
  uint32_t code = 0;
  std::vector<std::string> uris;
};

// The response code and URIs of a Response signal, or nothing when its body has
// fewer than two values.
std::optional<Response> readResponse(sdbus::Message& m) {
  Response r;
  if (atEnd(m)) return std::nullopt;
  std::string type, contents;
  m.peekType(type, contents);
  if (type == "u") {
    m >> r.code;
  } else {
    skipValue(m);  // a code of another type counts as 0
  }
  if (atEnd(m)) return std::nullopt;
  m.peekType(type, contents);
  if (type == "a" && contents == "{sv}") {
    std::map<std::string, sdbus::Variant> results;
    m >> results;
    auto it = results.find("uris");
    if (it != results.end() && it->second.containsValueOfType<std::vector<std::string>>()) {
      r.uris = it->second.get<std::vector<std::string>>();
    }
  }
  return r;
}

// What the queue keeps of a signal. response is empty when the body has fewer
// than two values or cannot be read.
struct QueuedSignal {
  std::string path;
  std::string interface;
  std::string member;
  std::optional<Response> response;
};

// Signals wait here between their arrival and our look at them.
class SignalQueue {
 public:
  static constexpr size_t kRoom = 4;
  void push(sdbus::Message& m) {
    if (items_.size() >= kRoom) return;
    QueuedSignal s;
    try {
      s.path = m.getPath();
      s.interface = m.getInterfaceName();
      s.member = m.getMemberName();
      s.response = readResponse(m);
    } catch (const sdbus::Error&) {
      s.response.reset();
    }
    items_.push_back(std::move(s));
  }
  std::optional<QueuedSignal> pop() {
    if (items_.empty()) return std::nullopt;
    QueuedSignal s = std::move(items_.front());
    items_.pop_front();
    return s;
  }

 private:
  std::deque<QueuedSignal> items_;
};

base::Error noDialog() { return base::errNoDialog(); }

}  // namespace

std::string requestToken(int hour, int minute, int second, int microsecond) {
  return fmt::format("tarnwick{:02d}{:02d}{:02d}{:06d}", hour, minute, second, microsecond);
}

std::string requestToken(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  auto sinceEpoch = now.time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      sinceEpoch - std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch));
  long long us = micros.count();
  if (us < 0) us += 1000000;
  return requestToken(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(us));
}

std::string requestPath(const std::string& uniqueName, const std::string& token) {
  std::string sender = uniqueName;
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

std::string responseRule(const std::string& path) {
  return "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" + path + "'";
}

std::vector<std::string> filePaths(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const std::string& s : uris) {
    auto u = boost::urls::parse_uri(s);
    // Schemes compare without regard to case (RFC 3986), so "FILE:" counts too.
    if (!u || u->scheme_id() != boost::urls::scheme::file) continue;
    out.push_back(base::cleanPath(u->path()));
  }
  return out;
}

// Sends the file chooser's request; gives the request object the portal names, or
// nothing when there is no portal to ask.
std::optional<std::string> openFileRequest(sdbus::IConnection& conn, const std::string& title, bool folder,
                                           const std::string& token) {
  try {
    auto proxy = sdbus::createProxy(conn, kPortalName, kPortalPath);
    auto call = proxy->createMethodCall(kFileChooser, "OpenFile");
    std::map<std::string, sdbus::Variant> options;
    options["handle_token"] = sdbus::Variant(token);
    options["multiple"] = sdbus::Variant(!folder);
    options["modal"] = sdbus::Variant(true);
    if (folder) options["directory"] = sdbus::Variant(true);
    call << std::string() << title << options;
    // The portal may take its time; the user may too. No time limit here.
    auto reply = proxy->callMethod(call, std::numeric_limits<uint64_t>::max());
    std::string type, contents;
    reply.peekType(type, contents);
    if (type != "o") return std::nullopt;
    sdbus::ObjectPath path;
    reply >> path;
    return std::string(path);
  } catch (const sdbus::Error&) {
    return std::nullopt;
  }
}

// Waits for the request's Response signal (on either path) and reads the choice.
base::Result<std::vector<std::string>> awaitResponse(sdbus::IConnection& conn, SignalQueue& queue,
                                                     const std::string& handle, const std::string& predicted) {
  try {
    for (;;) {
      while (auto s = queue.pop()) {
        if (s->path != handle && s->path != predicted) continue;
        if (s->interface != kRequest || s->member != "Response") continue;
        const std::optional<Response>& r = s->response;
        if (!r) continue;
        // 1 is a cancel by the user, 2 any other end.
        if (r->code != 0) return base::fail(base::errCancelled());
        std::vector<std::string> paths = filePaths(r->uris);
        if (paths.empty()) return base::fail(base::errCancelled());
        return paths;
      }
      if (conn.processPendingRequest()) continue;
      auto pd = conn.getEventLoopPollData();
      pollfd pfd{pd.fd, pd.events, 0};
      int n = ::poll(&pfd, 1, pd.getPollTimeout());
      if (n < 0 && errno != EINTR) return base::fail(base::errCancelled());
    }
  } catch (const sdbus::Error&) {
    // The connection is gone before an answer came.
    return base::fail(base::errCancelled());
  }
}

base::Result<std::vector<std::string>> portal(sdbus::IConnection& conn, const std::string& title, bool folder) {
  const std::string token = requestToken(std::chrono::system_clock::now());
  std::string predicted;
  try {
    predicted = requestPath(conn.getUniqueName(), token);
  } catch (const sdbus::Error&) {
    return base::fail(noDialog());
  }

  // The queue exists before anything is sent, so an answer that comes before the
  // call's reply is kept. Declared before the match slots, which feed it.
  SignalQueue queue;
  auto feed = [&queue](sdbus::Message& m) { queue.push(m); };

  // Each slot removes its rule from the bus when it goes, on every way out.
  sdbus::Slot predictedMatch;
  try {
    predictedMatch = conn.addMatch(responseRule(predicted), feed);
  } catch (const sdbus::Error&) {
    return base::fail(noDialog());
  }

  const std::optional<std::string> handle = openFileRequest(conn, title, folder, token);
  if (!handle) return base::fail(noDialog());
  // Old portals put the request elsewhere than predicted; sd-bus hands us only
  // signals that a rule of ours matches, so listen there too.
  sdbus::Slot handleMatch;
  if (*handle != predicted) {
    try {
      handleMatch = conn.addMatch(responseRule(*handle), feed);
    } catch (const sdbus::Error&) {
      return base::fail(noDialog());
    }
  }
  return awaitResponse(conn, queue, *handle, predicted);
}

base::Result<std::vector<std::string>> portal(const std::string& title, bool folder) {
  std::unique_ptr<sdbus::IConnection> conn;
  try {
    conn = sdbus::createSessionBusConnection();
  } catch (const sdbus::Error&) {
    return base::fail(noDialog());
  }
  return portal(*conn, title, folder);
}

}  // namespace pick
