// The desktop portal's FileChooser over the D-Bus session bus.

#include <fmt/format.h>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <deque>
#include <optional>
#include <string_view>

#include "base/bus_linux.h"
#include "base/path.h"
#include "pick/linux_internal.h"

namespace pick {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// The strings of the "as" in the variant the message is at.
bool readStrings(sd_bus_message* m, std::vector<std::string>& out) {
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "as") <= 0) return false;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") <= 0) return false;
  const char* s = nullptr;
  int r;
  while ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &s)) > 0) out.emplace_back(s);
  return r == 0 && sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

}  // namespace

std::optional<PortalResponse> readResponse(sd_bus_message* m) {
  PortalResponse r;
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0) return std::nullopt;
  if (type == SD_BUS_TYPE_UINT32) {
    if (sd_bus_message_read_basic(m, SD_BUS_TYPE_UINT32, &r.code) < 0) return std::nullopt;
  } else if (sd_bus_message_skip(m, nullptr) < 0) {  // a code of another type counts as 0
    return std::nullopt;
  }
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0) return std::nullopt;
  if (type != SD_BUS_TYPE_ARRAY || std::string_view(contents) != "{sv}") return r;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return std::nullopt;
  bool seen = false;  // the first "uris" entry counts, and only as a list of strings
  int more;
  while ((more = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key) < 0) return std::nullopt;
    if (!seen && std::string_view(key) == "uris" && sd_bus_message_peek_type(m, &type, &contents) > 0 &&
        std::string_view(contents) == "as") {
      if (!readStrings(m, r.uris)) return std::nullopt;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return std::nullopt;
    }
    if (std::string_view(key) == "uris") seen = true;
    if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
  }
  if (more < 0 || sd_bus_message_exit_container(m) < 0) return std::nullopt;
  return r;
}

namespace {

// What the queue keeps of a signal. response is empty when the body has fewer
// than two values or cannot be read.
struct QueuedSignal {
  std::string path;
  std::string interface;
  std::string member;
  std::optional<PortalResponse> response;
};

// Signals wait here between their arrival and our look at them.
class SignalQueue {
 public:
  static constexpr size_t kRoom = 4;
  void push(sd_bus_message* m) {
    if (items_.size() >= kRoom) return;
    auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    QueuedSignal s;
    s.path = text(sd_bus_message_get_path(m));
    s.interface = text(sd_bus_message_get_interface(m));
    s.member = text(sd_bus_message_get_member(m));
    s.response = readResponse(m);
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

// A match's handler: queues the signal and lets other handlers see it too.
int queueSignal(sd_bus_message* m, void* queue, sd_bus_error*) {
  static_cast<SignalQueue*>(queue)->push(m);
  return 0;
}

// Adds the rule for a request's Response signal; the slot removes it again.
base::BusSlot matchResponse(sd_bus* bus, const std::string& path, SignalQueue& queue) {
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_match(bus, &slot, responseRule(path).c_str(), queueSignal, &queue) < 0) return nullptr;
  return base::BusSlot(slot);
}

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
std::optional<std::string> openFileRequest(sd_bus* bus, const std::string& title, bool folder,
                                           const std::string& token) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kPortalName, kPortalPath, kFileChooser, "OpenFile") < 0) {
    return std::nullopt;
  }
  base::BusMessage call(raw);
  // Booleans go to sd-bus as int.
  const int multiple = folder ? 0 : 1;
  if (sd_bus_message_append(call.get(), "ss", "", title.c_str()) < 0 ||
      sd_bus_message_open_container(call.get(), SD_BUS_TYPE_ARRAY, "{sv}") < 0 ||
      sd_bus_message_append(call.get(), "{sv}", "handle_token", "s", token.c_str()) < 0 ||
      sd_bus_message_append(call.get(), "{sv}", "multiple", "b", multiple) < 0 ||
      sd_bus_message_append(call.get(), "{sv}", "modal", "b", 1) < 0 ||
      (folder && sd_bus_message_append(call.get(), "{sv}", "directory", "b", 1) < 0) ||
      sd_bus_message_close_container(call.get()) < 0) {
    return std::nullopt;
  }
  // The portal may take its time; the user may too. No time limit here, whatever
  // the connection's own default for calls.
  sd_bus_message* rawReply = nullptr;
  if (sd_bus_call(bus, call.get(), UINT64_MAX, nullptr, &rawReply) < 0) return std::nullopt;
  base::BusMessage reply(rawReply);
  char type = 0;
  if (sd_bus_message_peek_type(reply.get(), &type, nullptr) <= 0 || type != SD_BUS_TYPE_OBJECT_PATH) {
    return std::nullopt;
  }
  const char* path = nullptr;
  if (sd_bus_message_read_basic(reply.get(), SD_BUS_TYPE_OBJECT_PATH, &path) < 0) return std::nullopt;
  return std::string(path);
}

// Waits for the request's Response signal (on either path) and reads the choice.
base::Result<std::vector<std::string>> awaitResponse(sd_bus* bus, SignalQueue& queue, const std::string& handle,
                                                     const std::string& predicted) {
  for (;;) {
    while (auto s = queue.pop()) {
      if (s->path != handle && s->path != predicted) continue;
      if (s->interface != kRequest || s->member != "Response") continue;
      const std::optional<PortalResponse>& r = s->response;
      if (!r) continue;
      // 1 is a cancel by the user, 2 any other end.
      if (r->code != 0) return base::fail(base::errCancelled());
      std::vector<std::string> paths = filePaths(r->uris);
      if (paths.empty()) return base::fail(base::errCancelled());
      return paths;
    }
    // Negative once the connection is gone before an answer came.
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return base::fail(base::errCancelled());
    if (r > 0) continue;
    r = sd_bus_wait(bus, UINT64_MAX);
    if (r < 0 && r != -EINTR) return base::fail(base::errCancelled());
  }
}

base::Result<std::vector<std::string>> portal(sd_bus* bus, const std::string& title, bool folder) {
  const std::string token = requestToken(std::chrono::system_clock::now());
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus, &unique) < 0) return base::fail(noDialog());
  const std::string predicted = requestPath(unique, token);

  // The queue exists before anything is sent, so an answer that comes before the
  // call's reply is kept. Declared before the match slots, which feed it.
  SignalQueue queue;

  // Each slot removes its rule from the bus when it goes, on every way out.
  base::BusSlot predictedMatch = matchResponse(bus, predicted, queue);
  if (!predictedMatch) return base::fail(noDialog());

  const std::optional<std::string> handle = openFileRequest(bus, title, folder, token);
  if (!handle) return base::fail(noDialog());
  // Old portals put the request elsewhere than predicted; sd-bus hands us only
  // signals that a rule of ours matches, so listen there too.
  base::BusSlot handleMatch;
  if (*handle != predicted) {
    handleMatch = matchResponse(bus, *handle, queue);
    if (!handleMatch) return base::fail(noDialog());
  }
  return awaitResponse(bus, queue, *handle, predicted);
}

base::Result<std::vector<std::string>> portal(const std::string& title, bool folder) {
  base::Bus bus = base::openSessionBus();
  if (!bus) return base::fail(noDialog());
  return portal(bus.get(), title, folder);
}

}  // namespace pick
