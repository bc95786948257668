// A hostile device on the LAN: endless header bytes in either direction, a flood of
// offers, many connections from one address. Each stays bounded and the node serves on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "base/trace.h"
#include "core/server.h"
#include "core/tls.h"
#include "node_fixture.h"
#include "support/trace.h"

using namespace testnode;

namespace {

// A peer that hangs up must fail a write (EPIPE), not end the test; every test here
// floods one side or the other, and ctest runs each test alone.
[[maybe_unused]] const bool kSigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);

// A flood stops here, so that a side without limits fails the test instead of hanging it.
constexpr size_t kFloodCap = 32u << 20;
// What the other side may take before it hangs up: its buffer limit plus what the
// sockets hold on the way.
constexpr size_t kTakenAtMost = 4u << 20;

// A TCP connection to 127.0.0.1:port from the local address `from`, or -1. Reads and
// writes give up after 10 s.
int connectFrom(const char* from, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int small = 64 * 1024;  // little in flight, so that the count of sent bytes means something
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &a.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An accepted socket, for the server side of RawTls.
struct Accepted {
  int fd;
};

// TLS over a blocking socket, either side, with a device certificate.
class RawTls {
 public:
  // The client side: connects from `from` and presents id's certificate.
  RawTls(const core::Identity& id, int port, const char* from = "127.0.0.1") : ctx_(core::clientTlsContext(id)) {
    fd_ = connectFrom(from, port);
    if (fd_ < 0) return;
    ssl_ = SSL_new(ctx_->native_handle());
    core::installPinCheck(ssl_, pin_);
    SSL_set_fd(ssl_, fd_);
    ok_ = SSL_connect(ssl_) == 1;
  }
  // The server side of an accepted socket.
  RawTls(const core::Identity& id, Accepted accepted) : ctx_(core::serverTlsContext(id)), fd_(accepted.fd) {
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int small = 64 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ssl_ = SSL_new(ctx_->native_handle());
    SSL_set_fd(ssl_, fd_);
    ok_ = SSL_accept(ssl_) == 1;
  }
  ~RawTls() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  RawTls(const RawTls&) = delete;
  RawTls& operator=(const RawTls&) = delete;

  bool ok() const { return ok_; }

  bool write(std::string_view data) {
    while (!data.empty()) {
      int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Until the other side closes or fails.
  std::string readAll() {
    std::string out;
    char buf[16384];
    for (;;) {
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }

  // Until the end of an HTTP header.
  std::string readHeader() {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos && SSL_read(ssl_, &c, 1) == 1) out += c;
    return out;
  }

  // Sends head, then piece again and again until the other side stops taking it or
  // kFloodCap bytes went out; returns how many bytes went out.
  size_t flood(const std::string& head, const std::string& piece) {
    if (!write(head)) return 0;
    std::string block;
    while (block.size() < 64 * 1024) block += piece;
    size_t sent = head.size();
    while (sent < kFloodCap && write(block)) sent += block.size();
    return sent;
  }

 private:
  std::shared_ptr<boost::asio::ssl::context> ctx_;
  core::PinCheck pin_;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
};

// The node's info reply over a fresh connection from `from`, or what came instead.
std::string infoFrom(const core::Identity& id, int port, const char* from = "127.0.0.1") {
  RawTls c(id, port, from);
  if (!c.ok() || !c.write("GET /brisken/v1/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) return "";
  return c.readAll();
}

bool servesInfo(const core::Identity& id, int port, const char* from = "127.0.0.1") {
  std::string reply = infoFrom(id, port, from);
  return reply.starts_with("HTTP/1.1 200") && reply.find("\"p\":\"brisken/1\"") != std::string::npos;
}

// The process's peak resident memory so far, in KiB.
long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// A device, and the identity a client of its own presents to it.
struct Target {
  Device b{"Bernd"};
  TempDir dir;
  const core::Identity id = core::LoadOrCreateIdentity(dir / "data").value();
};

struct Flood {
  const char* what;
  std::string head;
  std::string piece;
};

}  // namespace

TEST(HostileSender, EndlessChunkLineOrTrailerIsCutOffAndTheNodeServesOn) {
  Device b{"Bernd"};
  ASSERT_TRUE(b.start());
  TempDir dir;
  const core::Identity id = core::LoadOrCreateIdentity(dir / "data").value();
  const std::string head =
      "POST /brisken/v1/offer HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  const Flood floods[] = {
      {"chunk extension", head + "2;x=", "a"},
      {"chunk size", head, "0"},
      {"trailer", head + "2\r\n{}\r\n0\r\n", "X-Mehr: 1\r\n"},
  };
  const long peakBefore = peakKiB();
  for (bool hidden : {false, true}) {
    b.node->SetDevice("Bernd", "linux", "desktop", "1.0.4", hidden);
    for (const Flood& f : floods) {
      RawTls c(id, b.port);
      ASSERT_TRUE(c.ok()) << f.what;
      const size_t sent = c.flood(f.head, f.piece);
      EXPECT_LT(sent, kTakenAtMost) << f.what << (hidden ? ", hidden" : "");
      EXPECT_TRUE(servesInfo(id, b.port)) << f.what;
      if (!hidden) RecordProperty(std::string("bytes taken, ") + f.what, std::to_string(sent));
    }
  }
  // A figure for the record, not a check: the peak depends on the allocator.
  RecordProperty("peak growth KiB", std::to_string(peakKiB() - peakBefore));
  EXPECT_TRUE(b.node->Transfers().empty());
}

namespace {

// A device that answers the first request with head and then piece without end (up
// to the cap) and counts what it could send before the client hung up.
class FloodingPeer {
 public:
  FloodingPeer(std::string head, std::string piece) {
    identity = core::LoadOrCreateIdentity(dir / "data").value();
    listenFd = listenTcp(0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this, head = std::move(head), piece = std::move(piece)] {
      int fd = ::accept(listenFd, nullptr, nullptr);
      if (fd < 0) return;
      RawTls c(identity, Accepted{fd});
      if (c.ok() && c.readHeader().ends_with("\r\n\r\n")) sent = c.flood(head, piece);
      done = true;
    });
  }
  ~FloodingPeer() {
    ::shutdown(listenFd, SHUT_RDWR);
    thread.join();
    ::close(listenFd);
  }

  core::Peer peer() const { return loopbackPeer(identity, "Flut", port); }

  TempDir dir;
  core::Identity identity;
  int listenFd = -1;
  int port = 0;
  std::atomic<size_t> sent{0};
  std::atomic<bool> done{false};
  std::thread thread;
};

}  // namespace

TEST(HostileReceiver, EndlessHeaderChunkLineOrTrailerFailsTheOffer) {
  Device a{"Anna"};
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const Flood floods[] = {
      {"header", ok + "X-Lang: ", "a"},
      {"chunk extension", ok + "Transfer-Encoding: chunked\r\n\r\n2;x=", "a"},
      {"trailer", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n", "X-Mehr: 1\r\n"},
  };
  for (const Flood& f : floods) {
    FloodingPeer peer(f.head, f.piece);
    auto sent = a.node->Send({}, "hallo", peer.peer());
    ASSERT_TRUE(eventually([&] { return finished(*a.node, sent.ID); }, 60s)) << f.what;
    EXPECT_EQ(find(*a.node, sent.ID).State, core::State::Failed) << f.what;
    ASSERT_TRUE(eventually([&] { return peer.done.load(); })) << f.what;
    EXPECT_LT(peer.sent.load(), kTakenAtMost) << f.what;
  }
}

TEST(OpenQuestions, FewPerDeviceAndInAllTheRestDeclinedWithoutRecord) {
  std::atomic<bool> release{false};  // outlives the node whose questions wait on it
  core::NodeLimits limits;
  limits.askTimeout = 60s;
  Device b{"Bernd", limits};
  ASSERT_TRUE(b.start());

  // A genuine transfer from before the flood.
  Device anna{"Anna"};
  auto genuine = anna.node->Send({}, "echt", b.peer());
  ASSERT_TRUE(eventually([&] { return finished(*anna.node, genuine.ID); }));
  ASSERT_EQ(find(*anna.node, genuine.ID).State, core::State::Done);
  const std::string genuineID = b.node->Transfers().at(0).ID;

  // From now on every question stays open until the test lets go.
  {
    std::lock_guard lk(b.mu);
    b.policy = [&release](base::Context ctx, const core::Offer&) {
      while (!release && !ctx.done()) std::this_thread::sleep_for(5ms);
      return core::Decision{};
    };
  }
  std::vector<std::unique_ptr<Device>> senders;
  std::vector<std::pair<core::Node*, std::string>> sent;
  auto declinedAtOnce = [&] {
    int n = 0;
    for (auto& [node, id] : sent) {
      auto t = find(*node, id);
      if (!t.Active()) {
        EXPECT_EQ(t.State, core::State::Declined);
        EXPECT_EQ(t.Error, "Der Empfänger hat abgelehnt.");
        ++n;
      }
    }
    return n;
  };
  auto questions = [&] {
    std::lock_guard lk(b.mu);
    return b.questions;
  };

  // One device: only a few of its offers are put to the user.
  const int perDevice = core::kMaxQuestionsPerDevice;
  senders.push_back(std::make_unique<Device>("Flut 0"));
  for (int i = 0; i < perDevice + 3; ++i) {
    sent.emplace_back(senders[0]->node.get(), senders[0]->node->Send({}, "frage", b.peer()).ID);
  }
  ASSERT_TRUE(eventually([&] { return declinedAtOnce() == 3; })) << declinedAtOnce();
  EXPECT_TRUE(eventually([&] { return questions() == 1 + perDevice; })) << questions();

  // Many devices: only so many questions in all.
  const int devices = (core::kMaxQuestions - perDevice) / perDevice + 2;
  for (int d = 1; d <= devices; ++d) {
    senders.push_back(std::make_unique<Device>("Flut " + std::to_string(d)));
    for (int i = 0; i < perDevice + 1; ++i) {
      sent.emplace_back(senders[d]->node.get(), senders[d]->node->Send({}, "frage", b.peer()).ID);
    }
  }
  const int offers = static_cast<int>(sent.size());
  ASSERT_LT(offers, core::kMaxConnsPerAddress);  // all of them get a connection
  ASSERT_TRUE(eventually([&] { return declinedAtOnce() == offers - core::kMaxQuestions; })) << declinedAtOnce();
  EXPECT_TRUE(eventually([&] { return questions() == 1 + core::kMaxQuestions; })) << questions();
  {
    std::lock_guard lk(b.mu);
    std::map<std::string, int> perSender;
    for (auto& o : b.offers) ++perSender[o.Fingerprint];
    for (auto& [fp, n] : perSender) EXPECT_LE(n, perDevice);
  }
  // The refused offers left no record; the genuine one is still there.
  auto records = b.node->Transfers();
  EXPECT_EQ(records.size(), static_cast<size_t>(1 + core::kMaxQuestions));
  EXPECT_EQ(records.back().ID, genuineID);

  // Answered questions free their places.
  release = true;
  ASSERT_TRUE(eventually([&] { return declinedAtOnce() == offers; }));
  {
    std::lock_guard lk(b.mu);
    b.policy = nullptr;
  }
  auto later = senders[0]->node->Send({}, "wieder", b.peer());
  ASSERT_TRUE(eventually([&] { return finished(*senders[0]->node, later.ID); }));
  EXPECT_EQ(find(*senders[0]->node, later.ID).State, core::State::Done);
  EXPECT_EQ(questions(), 2 + core::kMaxQuestions);
}

TEST(Connections, OneAddressGetsOnlySoManyOthersAreServed) {
  core::NodeLimits limits;
  limits.headerTimeout = 60s;  // the held connections stay while the test runs
  Device b{"Bernd", limits};
  ASSERT_TRUE(b.start());
  TempDir dir;
  const core::Identity id = core::LoadOrCreateIdentity(dir / "data").value();

  std::vector<int> held;
  for (int i = 0; i < core::kMaxConnsPerAddress; ++i) {
    int fd = connectFrom("127.0.0.1", b.port);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // One more from the same address is closed at once.
  int extra = connectFrom("127.0.0.1", b.port);
  ASSERT_GE(extra, 0);
  char c;
  ssize_t n = ::recv(extra, &c, 1, 0);
  const int err = errno;
  EXPECT_TRUE(n == 0 || (n < 0 && err == ECONNRESET)) << n << " " << std::strerror(err);
  ::close(extra);

  // Another address is served meanwhile.
  EXPECT_TRUE(servesInfo(id, b.port, "127.0.0.2"));

  // Once they are gone the first address is served again.
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(eventually([&] { return servesInfo(id, b.port); }));
}

TEST(Connections, AllAddressesTogetherGetOnlySoManyHandshakesMakeRoomFirst) {
  core::NodeLimits limits;
  limits.headerTimeout = 60s;  // the held connections stay while the test runs
  limits.maxConnections = 4;
  Device b{"Bernd", limits};
  ASSERT_TRUE(b.start());
  TempDir dir;
  const core::Identity id = core::LoadOrCreateIdentity(dir / "data").value();

  // Three connections past their handshake, each from an address of its own, and
  // one that never begins its handshake: the server is full.
  const char* from[] = {"127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::vector<std::unique_ptr<RawTls>> established;
  for (const char* f : from) {
    established.push_back(std::make_unique<RawTls>(id, b.port, f));
    ASSERT_TRUE(established.back()->ok()) << f;
  }
  const int silent = connectFrom("127.0.0.6", b.port);
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(200ms);  // accepted before the next one comes

  // A request from yet another address takes the silent one's place.
  EXPECT_TRUE(servesInfo(id, b.port, "127.0.0.2"));
  char c;
  ssize_t n = ::recv(silent, &c, 1, 0);
  int err = errno;
  EXPECT_TRUE(n == 0 || (n < 0 && err == ECONNRESET))
      << "the silent connection stayed: " << n << " " << std::strerror(err);
  ::close(silent);

  // With only established ones left (and the fourth place taken by another), a new
  // connection is refused and the established ones are kept.
  auto fourth = std::make_unique<RawTls>(id, b.port, "127.0.0.7");
  ASSERT_TRUE(fourth->ok());
  std::this_thread::sleep_for(200ms);
  const int extra = connectFrom("127.0.0.8", b.port);
  ASSERT_GE(extra, 0);
  n = ::recv(extra, &c, 1, 0);
  err = errno;
  EXPECT_TRUE(n == 0 || (n < 0 && err == ECONNRESET))
      << "a fifth connection was held: " << n << " " << std::strerror(err);
  ::close(extra);
  for (auto& e : established) {
    ASSERT_TRUE(e->write("GET /brisken/v1/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(e->readAll().starts_with("HTTP/1.1 200"));
  }
}

TEST(Connections, DerivedCapLeavesRoomForTheRestOfTheProgram) {
  struct Case {
    int descriptors;
    int atMost;  // connections, each possibly with a file beside its socket
  };
  const Case cases[] = {{1024, 400}, {256, 80}, {64, 8}, {1 << 20, core::kMaxConnections}};
  for (const Case& c : cases) {
    const int cap = core::connectionCap(c.descriptors);
    EXPECT_LE(cap, c.atMost) << c.descriptors;
    EXPECT_GE(cap, 8) << c.descriptors;
    if (c.descriptors >= 256) {
      EXPECT_LE(2 * cap + 96, c.descriptors) << c.descriptors;
    }
  }
}

TEST(HostileSender, TransferCodingOtherThanChunkedIsABadRequest) {
  Target t;
  ASSERT_TRUE(t.b.start());
  struct Case {
    const char* what;
    std::string headerAndBody;
    const char* status;
  };
  const std::string get = "GET /brisken/v1/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  const Case cases[] = {
      {"gzip with a length", get + "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}", "400"},
      {"gzip before chunked", get + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "400"},
      {"chunked twice", get + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
      {"identity", get + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\n{}", "400"},
      {"chunked", get + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "200"},
      {"Chunked with blanks", get + "Transfer-Encoding:  Chunked \r\n\r\n0\r\n\r\n", "200"},
      {"length alone", get + "Content-Length: 2\r\n\r\n{}", "200"},
  };
  for (const Case& c : cases) {
    RawTls conn(t.id, t.b.port);
    ASSERT_TRUE(conn.ok()) << c.what;
    ASSERT_TRUE(conn.write(c.headerAndBody)) << c.what;
    const std::string reply = conn.readAll();
    EXPECT_TRUE(reply.starts_with(std::string("HTTP/1.1 ") + c.status)) << c.what << ": " << reply.substr(0, 40);
  }
  EXPECT_TRUE(servesInfo(t.id, t.b.port));
}

TEST(SilentEnds, ConnectionsThatEndWithoutAWordAreTracedWithoutWhatTheySent) {
  Target t;
  ASSERT_TRUE(t.b.start());
  struct Case {
    const char* what;
    bool tls;
    std::string sent;
    std::string traced;
  };
  const Case cases[] = {
      {"no TLS", false, "GET /brisken/v1/info?pin=geheim HTTP/1.1\r\n\r\n",
       "server: TLS handshake with 127.0.0.1 failed"},
      {"no request", true, "", "server: request header from 127.0.0.1 not read"},
      {"no HTTP", true, "geheim \x01\x02\r\n\r\n", "server: request header from 127.0.0.1 not read"},
  };
  for (const auto& c : cases) {
    TraceLines trace;
    if (c.tls) {
      RawTls conn(t.id, t.b.port);
      ASSERT_TRUE(conn.ok()) << c.what;
      ASSERT_TRUE(conn.write(c.sent)) << c.what;
      if (!c.sent.empty()) conn.readAll();  // until the node closes after its answer
    } else {
      int fd = connectFrom("127.0.0.1", t.b.port);
      ASSERT_GE(fd, 0) << c.what;
      ASSERT_EQ(::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
      char buf[4096];
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      ::close(fd);
    }
    EXPECT_TRUE(eventually([&] { return trace.text().find(c.traced) != std::string::npos; }, 5s))
        << c.what << ": " << trace.text();
    EXPECT_EQ(trace.text().find("geheim"), std::string::npos) << c.what << ": " << trace.text();
  }
  // Without the sink and without TARNWICK_TRACE nothing is formatted at all.
  if (!base::traceWanted(std::getenv("TARNWICK_TRACE"))) {
    EXPECT_FALSE(base::tracing());
  }
}
