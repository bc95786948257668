// The desktop portal's Response signal as the file picker reads it (readResponse, then
// filePaths). The input becomes the body of a D-Bus signal message on the wire, read by
// sd-bus from a socket pair as any peer's message: even first byte, the rest is the body
// of the signature the portal uses ("ua{sv}"); odd, the rest is a signature, a NUL, then
// the body.
// Invariants: nothing crashes or leaks; a response that reads, sent again by sd-bus as the
// portal would send it, reads as the same response; the paths are no more than the URIs,
// none empty.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bus_linux.h"
#include "check.h"
#include "pick/linux_internal.h"

namespace {

constexpr std::string_view kPath = "/org/freedesktop/portal/desktop/request/1_1/tarnwick";
constexpr std::string_view kInterface = "org.freedesktop.portal.Request";
constexpr std::string_view kMember = "Response";

// A little-endian D-Bus message (header fields aligned as the format wants).
struct Wire {
  std::string out;
  void pad(size_t to) {
    while (out.size() % to != 0) out += '\0';
  }
  void u32(uint32_t v) {
    pad(4);
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  }
  void string(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    out += s;
    out += '\0';
  }
  void signature(std::string_view s) {
    out += static_cast<char>(s.size());
    out += s;
    out += '\0';
  }
  void field(uint8_t code, char type, std::string_view value) {
    pad(8);
    out += static_cast<char>(code);
    signature(std::string(1, type));
    if (type == 'g') {
      signature(value);
    } else {
      string(value);
    }
  }
};

std::string signal(std::string_view sig, std::string_view body) {
  Wire fields;
  fields.out.assign(16, '\0');  // laid out from the message's start, for alignment
  fields.field(1, 'o', kPath);
  fields.field(2, 's', kInterface);
  fields.field(3, 's', kMember);
  if (!sig.empty()) fields.field(8, 'g', sig);
  const std::string array = fields.out.substr(16);

  Wire m;
  m.out = "l";
  m.out += static_cast<char>(4);  // signal
  m.out += static_cast<char>(1);  // no reply expected
  m.out += static_cast<char>(1);  // protocol version
  m.u32(static_cast<uint32_t>(body.size()));
  m.u32(1);  // serial
  m.u32(static_cast<uint32_t>(array.size()));
  m.out += array;
  m.pad(8);
  m.out += body;
  return m.out;
}

// A bus that serves one peer over a socket pair; the other end is for the test to write.
struct PeerBus {
  base::Bus bus;
  int peer = -1;

  PeerBus() {
    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    peer = fds[1];
    sd_bus* b = nullptr;
    FUZZ_CHECK(sd_bus_new(&b) >= 0);
    bus.reset(b);
    sd_id128_t id;
    FUZZ_CHECK(sd_id128_randomize(&id) >= 0);
    FUZZ_CHECK(sd_bus_set_fd(b, fds[0], fds[0]) >= 0);
    FUZZ_CHECK(sd_bus_set_server(b, 1, id) >= 0);
    FUZZ_CHECK(sd_bus_set_anonymous(b, 1) >= 0);
    FUZZ_CHECK(sd_bus_start(b) >= 0);
  }
  ~PeerBus() { ::close(peer); }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(peer, bytes.data(), bytes.size());
      FUZZ_CHECK(n > 0);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // The next message sd-bus hands on, or null once it has read all that was sent.
  base::BusMessage next() {
    for (int i = 0; i < 64; ++i) {
      sd_bus_message* m = nullptr;
      const int r = sd_bus_process(bus.get(), &m);
      if (m != nullptr) return base::BusMessage(m);
      if (r <= 0) return nullptr;
    }
    return nullptr;
  }
};

// The response as the portal sends it, built by sd-bus and read from the start.
base::BusMessage portalStyle(sd_bus* bus, const pick::PortalResponse& r) {
  sd_bus_message* raw = nullptr;
  FUZZ_CHECK(sd_bus_message_new_signal(bus, &raw, std::string(kPath).c_str(), std::string(kInterface).c_str(),
                                       std::string(kMember).c_str()) >= 0);
  base::BusMessage m(raw);
  FUZZ_CHECK(sd_bus_message_append(m.get(), "u", r.code) >= 0);
  FUZZ_CHECK(sd_bus_message_open_container(m.get(), SD_BUS_TYPE_ARRAY, "{sv}") >= 0);
  FUZZ_CHECK(sd_bus_message_open_container(m.get(), SD_BUS_TYPE_DICT_ENTRY, "sv") >= 0);
  FUZZ_CHECK(sd_bus_message_append(m.get(), "s", "uris") >= 0);
  FUZZ_CHECK(sd_bus_message_open_container(m.get(), SD_BUS_TYPE_VARIANT, "as") >= 0);
  FUZZ_CHECK(sd_bus_message_open_container(m.get(), SD_BUS_TYPE_ARRAY, "s") >= 0);
  for (const std::string& u : r.uris) FUZZ_CHECK(sd_bus_message_append(m.get(), "s", u.c_str()) >= 0);
  for (int i = 0; i < 4; ++i) FUZZ_CHECK(sd_bus_message_close_container(m.get()) >= 0);
  FUZZ_CHECK(sd_bus_message_seal(m.get(), 2, 0) >= 0);
  FUZZ_CHECK(sd_bus_message_rewind(m.get(), 1) >= 0);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view sig = "ua{sv}";
  std::string_view body = rest;
  if (data[0] % 2 == 1) {
    const size_t nul = rest.find('\0');
    sig = rest.substr(0, std::min<size_t>(nul, 255));
    body = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }

  PeerBus bus;
  bus.send(std::string_view("\0AUTH ANONYMOUS\r\nBEGIN\r\n", 24));
  bus.send(signal(sig, body));
  base::BusMessage m = bus.next();
  if (!m) return 0;  // not a message sd-bus takes
  const std::optional<pick::PortalResponse> r = pick::readResponse(m.get());
  if (!r) return 0;

  const std::vector<std::string> paths = pick::filePaths(r->uris);
  FUZZ_CHECK(paths.size() <= r->uris.size());
  for (const std::string& p : paths) FUZZ_CHECK(!p.empty());

  base::BusMessage again = portalStyle(bus.bus.get(), *r);
  const std::optional<pick::PortalResponse> r2 = pick::readResponse(again.get());
  FUZZ_CHECK(r2 && r2->code == r->code && r2->uris == r->uris);
  return 0;
}
