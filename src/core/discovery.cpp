#include "core/discovery.h"

#include "core/sockopt.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <climits>
#include <tuple>

#include "base/jsonread.h"
#include "base/trace.h"
#include "base/utf8.h"
#include "core/identity.h"
#include "core/lan.h"
#include "core/task.h"

namespace core {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::udp;

// ---- wire form ----

std::string encodeAnnouncement(const Announcement& a) {
  json::object o;
  o["p"] = a.Proto;
  o["fp"] = a.Fingerprint;
  o["name"] = a.Name;
  o["os"] = a.OS;
  o["dev"] = a.Dev;
  o["port"] = a.Port;
  o["ver"] = a.Version;
  if (a.Folders) o["folders"] = true;
  if (a.Query) o["q"] = true;
  if (a.Bye) o["bye"] = true;
  return json::serialize(o);
}

namespace {

// Any integer an int cannot hold is out of the port range anyway: it reads as -1, so
// the datagram is still judged by the port rule (a farewell needs no valid port).
bool readPort(const json::object& o, std::string_view key, int& out) {
  if (const json::value* v = o.if_contains(key); v != nullptr && v->is_uint64()) {
    out = -1;
    return true;
  }
  int64_t n = out;
  if (!base::readInt64(o, key, n)) return false;  // fractions, texts, objects ...
  out = (n < INT_MIN || n > INT_MAX) ? -1 : static_cast<int>(n);
  return true;
}

// Folding each code point to lower(upper(c)) matches base::equalFold and keeps the
// order a strict weak one even for names where folding and lower-casing disagree
// (ſ and s), which a comparator mixing both tests would not be.
std::string sortKey(std::string_view name) { return base::toLower(base::toUpper(name)); }

}  // namespace

std::optional<Announcement> decodeAnnouncement(std::string_view data) {
  try {
    json::parse_options opts;
    // Names from other systems may carry invalid bytes; the field readers repair them.
    opts.allow_invalid_utf8 = true;
    boost::system::error_code ec;
    json::value v = json::parse(data, ec, json::storage_ptr(), opts);
    if (ec) return std::nullopt;
    Announcement a;
    if (v.is_null()) return a;
    const json::object* o = v.if_object();
    if (o == nullptr) return std::nullopt;
    bool ok = base::readString(*o, "p", a.Proto) && base::readString(*o, "fp", a.Fingerprint) &&
              base::readString(*o, "name", a.Name) && base::readString(*o, "os", a.OS) &&
              base::readString(*o, "dev", a.Dev) && readPort(*o, "port", a.Port) &&
              base::readString(*o, "ver", a.Version) && base::readBool(*o, "folders", a.Folders) &&
              base::readBool(*o, "q", a.Query) && base::readBool(*o, "bye", a.Bye);
    if (!ok) return std::nullopt;
    return a;
  } catch (...) {
    return std::nullopt;
  }
}

Announcement stamped(Announcement a, Say what) {
  a.Proto = kDiscoveryProto;
  a.Query = what == Say::Query;
  a.Bye = what == Say::Bye;
  return a;
}

// ---- peers ----

std::string Peer::Code() const { return ShortCode(Fingerprint); }

std::string clip(std::string_view s, size_t n) {
  std::u32string out;
  for (char32_t cp : base::decodeUtf8(s)) {
    if (cp < 32 || cp == 127) continue;
    if (out.size() == n) break;
    out.push_back(cp);
  }
  return base::encodeUtf8(out);
}

namespace {

// A peer with the key sortKey made of its name.
struct Keyed {
  const std::string* key;
  const Peer* peer;
};

// The devices list's order, for sortPeers and the table alike: names equal under case
// folding share the key and fall back to the ID; all others compare by their lower-case bytes.
void sortKeyed(std::vector<Keyed>& keyed) {
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (*a.key != *b.key) return *a.key < *b.key;
    return a.peer->ID < b.peer->ID;
  });
}

}  // namespace

void sortPeers(std::vector<Peer>& peers) {
  std::vector<std::string> keys;
  keys.reserve(peers.size());
  for (const auto& p : peers) keys.push_back(sortKey(p.Name));
  std::vector<Keyed> keyed;
  keyed.reserve(peers.size());
  for (size_t i = 0; i < peers.size(); ++i) keyed.push_back({&keys[i], &peers[i]});
  sortKeyed(keyed);
  std::vector<Peer> sorted;
  sorted.reserve(peers.size());
  for (const Keyed& k : keyed) sorted.push_back(std::move(peers[static_cast<size_t>(k.peer - peers.data())]));
  peers = std::move(sorted);
}

// ---- Discovery ----

Discovery::Discovery(std::function<Announcement()> self, std::function<void()> onPeers, int port, Clock now)
    : self_(std::move(self)),
      onPeers_(std::move(onPeers)),
      port_(port == 0 ? kDefaultPort : port),
      now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

Discovery::~Discovery() {
  Stop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

std::unique_ptr<Discovery> NewDiscovery(std::function<Announcement()> self, std::function<void()> onPeers, int port,
                                        Discovery::Clock now) {
  return std::make_unique<Discovery>(std::move(self), std::move(onPeers), port, std::move(now));
}

Announcement Discovery::own(Say what) { return stamped(self_ ? self_() : Announcement{}, what); }

void Discovery::notify() {
  if (onPeers_) onPeers_();
}

base::Status Discovery::Start() {
  std::lock_guard lock(lifeMu_);
  if (stopped_) return base::fail("Gerätesuche wurde bereits beendet");
  if (started_) return {};

  boost::system::error_code ec;
  sock_.open(udp::v4(), ec);
  if (!ec) sock_.set_option(asio::socket_base::broadcast(true), ec);
  if (!ec) prepareListener(sock_, ec);
  if (!ec) sock_.bind(udp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port_)), ec);
  if (ec) {
    boost::system::error_code ignored;
    sock_.close(ignored);
    return base::fail(base::Error(ec.message()));
  }

  int joined = 0;
  for (const auto& iface : multicastInterfaces()) {
    if (iface.Index > 0 && !joinGroup(sock_, iface.Index)) ++joined;
  }
  if (joined == 0) joinGroup(sock_, 0);
  boost::system::error_code ignored;
  sock_.set_option(asio::ip::multicast::enable_loopback(false), ignored);

  // Both loops catch what a datagram or an announcement throws; the helper reports
  // anything else, so no handler throws out of run().
  spawn(io_.get_executor(), readLoop(), "Gerätesuche (Empfang)");
  spawn(io_.get_executor(), announceLoop(), "Gerätesuche (Ankündigung)");
  started_ = true;
  // The task thread inherits the caller's network namespace, so every send and
  // every interface listing happens there.
  thread_ = std::thread([this] { io_.run(); });
  return {};
}

void Discovery::Stop() {
  if (stopped_.exchange(true)) return;
  {
    std::lock_guard lock(lifeMu_);
    if (!started_) return;
    // The farewell, then closing the socket ends both tasks.
    asio::post(io_, [this] {
      announce(Say::Bye);
      boost::system::error_code ignored;
      announceTimer_.cancel();
      sock_.close(ignored);
    });
  }
  if (thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Discovery::Refresh() {
  if (stopped_) return;
  {
    std::lock_guard lock(lifeMu_);
    if (!started_) return;
  }
  asio::post(io_, [this] { announce(Say::Query); });
}

std::vector<Peer> Discovery::Peers() {
  std::lock_guard lock(mu_);
  const auto now = now_();
  std::vector<Keyed> live;
  live.reserve(peers_.size());
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (!it->second.peer.Manual && now - it->second.peer.LastSeen > kPeerTTL) {
      it = peers_.erase(it);
    } else {
      live.push_back({&it->second.order, &it->second.peer});
      ++it;
    }
  }
  // The sort keys were made when the entries were written, so a frame only compares.
  sortKeyed(live);
  std::vector<Peer> out;
  out.reserve(live.size());
  for (const Keyed& k : live) out.push_back(*k.peer);
  return out;
}

void Discovery::AddPeer(Peer p) {
  {
    std::lock_guard lock(mu_);
    auto it = peers_.find(p.ID);
    if (it != peers_.end() && it->second.peer.Manual) p.Manual = true;
    if (it == peers_.end() && !p.Manual) makeRoom();
    Entry& e = peers_[p.ID];
    e.order = sortKey(p.Name);
    e.written = ++writes_;
    e.peer = std::move(p);
  }
  notify();
}

// Under mu_: when the devices heard on the network fill their share of the table,
// the one heard longest ago goes. Manual peers neither count nor go.
void Discovery::makeRoom() {
  size_t heard = 0;
  auto oldest = peers_.end();
  for (auto it = peers_.begin(); it != peers_.end(); ++it) {
    const Entry& e = it->second;
    if (e.peer.Manual) continue;
    ++heard;
    if (oldest == peers_.end() ||
        std::tie(e.peer.LastSeen, e.written) < std::tie(oldest->second.peer.LastSeen, oldest->second.written)) {
      oldest = it;
    }
  }
  if (heard >= kMaxHeardPeers) peers_.erase(oldest);
}

void Discovery::send(const std::optional<udp::endpoint>& target, const Announcement& a) {
  if (a.Hidden && !a.Bye) return;
  if (!sock_.is_open()) return;
  const std::string data = encodeAnnouncement(a);
  // A datagram that cannot go (no route on one interface, say) is not an error: the
  // others still go, and the next announcement tries again.
  auto sendTo = [&](const udp::endpoint& to) {
    boost::system::error_code ec;
    sock_.send_to(asio::buffer(data), to, 0, ec);
    if (ec) base::trace("discovery", "announcement to {} not sent: {}", to.address().to_string(), ec.message());
  };
  if (target) {
    sendTo(*target);
    return;
  }
  const udp::endpoint group(asio::ip::make_address_v4(kDiscoveryGroup), static_cast<unsigned short>(port_));
  const auto ifs = multicastInterfaces();
  if (ifs.empty()) {
    setMulticastInterface(sock_, 0);
    sendTo(group);
  }
  for (const auto& iface : ifs) {
    if (iface.Index > 0 && !setMulticastInterface(sock_, iface.Index)) sendTo(group);
  }
  for (const auto& b : broadcastAddrs())
    sendTo(udp::endpoint(asio::ip::address_v4(b), static_cast<unsigned short>(port_)));
}

namespace {

// Runs f; a throw (out of memory, a callback) costs what f did and is reported, not
// the task around it.
template <class F>
void guarded(const char* where, F&& f) {
  try {
    f();
  } catch (...) {
    reportThrow(where, std::current_exception(), {});
  }
}

}  // namespace

void Discovery::announce(Say what) {
  guarded("Gerätesuche (Ankündigung)", [&] { send(std::nullopt, own(what)); });
}

asio::awaitable<void> Discovery::readLoop() {
  // One byte to spare, so a datagram that did not fit shows as too long.
  std::array<char, kMaxDatagram + 1> buf;
  udp::endpoint src;
  for (;;) {
    boost::system::error_code ec;
    size_t n = co_await sock_.async_receive_from(asio::buffer(buf), src, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !sock_.is_open() || stopped_) co_return;
    // Windows reports a datagram larger than the buffer as an error; Linux cuts it.
    // Either way it is too long, and dropped as such.
    if (ec == asio::error::message_size) {
      ec = {};
      n = buf.size();
    }
    if (ec) {
      base::trace("discovery", "receive failed: {}", ec.message());
      continue;
    }
    guarded("Gerätesuche (Empfang)", [&] { handleDatagram(std::string_view(buf.data(), n), src); });
  }
}

asio::awaitable<bool> Discovery::waitUntil(std::chrono::steady_clock::time_point t) {
  announceTimer_.expires_at(t);
  boost::system::error_code ec;
  co_await announceTimer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec && !stopped_;
}

// A query at once and one more after 3 s for whoever missed the first; then a
// plain announcement every 20 s, counted from the start so that it does not drift.
asio::awaitable<void> Discovery::announceLoop() {
  using std::chrono::seconds;
  const auto start = std::chrono::steady_clock::now();
  announce(Say::Query);
  const bool again = co_await waitUntil(start + seconds(3));
  if (!again) co_return;
  announce(Say::Query);
  for (int tick = 1;; ++tick) {
    const bool on = co_await waitUntil(start + tick * seconds(20));
    if (!on) co_return;
    announce(Say::Plain);
    guarded("Gerätesuche (Ankündigung)", [this] { notify(); });  // the list drops devices that fell silent
  }
}

void Discovery::handleDatagram(std::string_view data, const udp::endpoint& src) {
  auto drop = [&](const char* why) {
    base::trace("discovery", "datagram from {} dropped: {}", src.address().to_string(), why);
  };
  if (data.size() > kMaxDatagram) return drop("too long");
  if (!src.address().is_v4()) return drop("not IPv4");
  auto decoded = decodeAnnouncement(data);
  if (!decoded) return drop("not an announcement");
  Announcement& a = *decoded;
  if (a.Proto != kDiscoveryProto || a.Fingerprint.size() != 64) return drop("another protocol or fingerprint");
  Announcement me = own(Say::Plain);
  if (a.Fingerprint == me.Fingerprint) return;  // our own, come back
  std::string id = a.Fingerprint.substr(0, 16);
  if (a.Bye) {
    {
      std::lock_guard lock(mu_);
      peers_.erase(id);
    }
    notify();
    return;
  }
  if (a.Port < 1 || a.Port > 65535) return drop("port out of range");
  Peer p;
  p.ID = std::move(id);
  p.Fingerprint = a.Fingerprint;
  p.Name = clip(a.Name, 64);
  p.OS = clip(a.OS, 16);
  p.Dev = clip(a.Dev, 16);
  p.Version = clip(a.Version, 32);
  p.Folders = a.Folders;
  p.Addr = src.address().to_v4().to_string();
  p.Port = a.Port;
  p.LastSeen = now_();
  AddPeer(std::move(p));
  if (a.Query && !me.Hidden) send(src, me);
}

}  // namespace core
