#include "core/discovery.h"

#include <algorithm>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/post.hpp>
#include <boost/json.hpp>
#include <climits>

#include "base/utf8.h"
#include "core/identity.h"
#include "core/lan.h"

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
  if (a.Query) o["q"] = true;
  if (a.Bye) o["bye"] = true;
  return json::serialize(o);
}

namespace {

// False when the key holds a value of the wrong type; missing and null leave out untouched.
bool readString(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out.assign(v->get_string().data(), v->get_string().size());
  return true;
}

bool readBool(const json::object& o, std::string_view key, bool& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_bool()) return false;
  out = v->get_bool();
  return true;
}

bool readPort(const json::object& o, std::string_view key, int& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return true;
  if (v->is_int64()) {
    int64_t n = v->get_int64();
    // Any number an int cannot hold is out of the port range anyway; keep it
    // out of range so the datagram is still judged by the port rule.
    out = (n < INT_MIN || n > INT_MAX) ? -1 : static_cast<int>(n);
    return true;
  }
  if (v->is_uint64()) {
    out = -1;
    return true;
  }
  return false;  // fractions, texts, objects ...
}

}  // namespace

std::optional<Announcement> decodeAnnouncement(std::string_view data) {
  try {
    json::parse_options opts;
    // Names from other systems may carry invalid bytes; clip turns them into U+FFFD.
    opts.allow_invalid_utf8 = true;
    boost::system::error_code ec;
    json::value v = json::parse(data, ec, json::storage_ptr(), opts);
    if (ec) return std::nullopt;
    Announcement a;
    if (v.is_null()) return a;
    const json::object* o = v.if_object();
    if (o == nullptr) return std::nullopt;
    bool ok = readString(*o, "p", a.Proto) && readString(*o, "fp", a.Fingerprint) &&
              readString(*o, "name", a.Name) && readString(*o, "os", a.OS) && readString(*o, "dev", a.Dev) &&
              readPort(*o, "port", a.Port) && readString(*o, "ver", a.Version) && readBool(*o, "q", a.Query) &&
              readBool(*o, "bye", a.Bye);
    if (!ok) return std::nullopt;
    return a;
  } catch (...) {
    return std::nullopt;
  }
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

void sortPeers(std::vector<Peer>& peers) {
  // Names that are equal under case folding share the first key and fall back to the
  // ID; all others compare by their lower-case bytes. Folding each code point to
  // lower(upper(c)) matches base::equalFold and keeps this a strict weak order even
  // for names where folding and lower-casing disagree (ſ and s), which a comparator
  // mixing both tests would not be.
  struct Keyed {
    std::string key;
    Peer* p;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(peers.size());
  for (auto& p : peers) keyed.push_back({base::toLower(base::toUpper(p.Name)), &p});
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.p->ID < b.p->ID;
  });
  std::vector<Peer> sorted;
  sorted.reserve(peers.size());
  for (auto& k : keyed) sorted.push_back(std::move(*k.p));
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

std::unique_ptr<Discovery> NewDiscovery(std::function<Announcement()> self, std::function<void()> onPeers,
                                        int port, Discovery::Clock now) {
  return std::make_unique<Discovery>(std::move(self), std::move(onPeers), port, std::move(now));
}

Announcement Discovery::own() {
  if (!self_) return {};
  try {
    return self_();
  } catch (...) {
    return {};
  }
}

void Discovery::notify() {
  if (!onPeers_) return;
  try {
    onPeers_();
  } catch (...) {
  }
}

base::Status Discovery::Start() {
  std::lock_guard lock(lifeMu_);
  if (stopped_) return base::fail("Gerätesuche wurde bereits beendet");
  if (started_) return {};

  boost::system::error_code ec;
  sock_.open(udp::v4(), ec);
  if (!ec) sock_.set_option(asio::socket_base::broadcast(true), ec);
  if (!ec) sock_.bind(udp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port_)), ec);
  if (ec) {
    boost::system::error_code ignored;
    sock_.close(ignored);
    return base::fail(base::Error(ec.message()));
  }

  const auto group = asio::ip::make_address_v4(kDiscoveryGroup);
  int joined = 0;
  for (const auto& iface : multicastInterfaces()) {
    for (const auto& a : iface.Addrs) {
      IPv4 ip;
      if (!a.WithMask || !toIPv4(a.IP, ip)) continue;
      boost::system::error_code jec;
      sock_.set_option(asio::ip::multicast::join_group(group, asio::ip::address_v4(ip)), jec);
      if (!jec) ++joined;
      break;
    }
  }
  if (joined == 0) {
    boost::system::error_code ignored;
    sock_.set_option(asio::ip::multicast::join_group(group), ignored);
  }
  boost::system::error_code ignored;
  sock_.set_option(asio::ip::multicast::enable_loopback(false), ignored);

  readLoop();
  asio::post(io_, [this] { announceLoop(); });
  started_ = true;
  // The task thread inherits the caller's network namespace, so every send and
  // every interface listing happens there.
  thread_ = std::thread([this] {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
        // A handler must not end the tasks; carry on with the next one.
      }
    }
  });
  return {};
}

void Discovery::Stop() {
  if (stopped_.exchange(true)) return;
  Announcement bye = own();
  bye.Bye = true;
  bye.Query = false;
  {
    std::lock_guard lock(lifeMu_);
    if (!started_) return;
    asio::post(io_, [this, bye = std::move(bye)] {
      try {
        send(std::nullopt, bye);
      } catch (...) {
      }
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
  Announcement a = own();
  a.Query = true;
  a.Bye = false;
  asio::post(io_, [this, a = std::move(a)] { send(std::nullopt, a); });
}

std::vector<Peer> Discovery::Peers() {
  std::vector<Peer> out;
  {
    std::lock_guard lock(mu_);
    const auto now = now_();
    for (auto it = peers_.begin(); it != peers_.end();) {
      if (!it->second.Manual && now - it->second.LastSeen > kPeerTTL) {
        it = peers_.erase(it);
      } else {
        out.push_back(it->second);
        ++it;
      }
    }
  }
  sortPeers(out);
  return out;
}

void Discovery::AddPeer(Peer p) {
  {
    std::lock_guard lock(mu_);
    auto it = peers_.find(p.ID);
    if (it != peers_.end() && it->second.Manual) p.Manual = true;
    peers_[p.ID] = std::move(p);
  }
  notify();
}

void Discovery::send(const std::optional<udp::endpoint>& target, Announcement a) {
  if (a.Hidden && !a.Bye) return;
  a.Proto = kDiscoveryProto;
  if (!sock_.is_open()) return;
  const std::string data = encodeAnnouncement(a);
  boost::system::error_code ec;
  if (target) {
    sock_.send_to(asio::buffer(data), *target, 0, ec);
    return;
  }
  const udp::endpoint group(asio::ip::make_address_v4(kDiscoveryGroup), static_cast<unsigned short>(port_));
  const auto ifs = multicastInterfaces();
  if (ifs.empty()) {
    sock_.set_option(asio::ip::multicast::outbound_interface(asio::ip::address_v4::any()), ec);
    sock_.send_to(asio::buffer(data), group, 0, ec);
  }
  for (const auto& iface : ifs) {
    for (const auto& addr : iface.Addrs) {
      IPv4 ip;
      if (!addr.WithMask || !toIPv4(addr.IP, ip)) continue;
      sock_.set_option(asio::ip::multicast::outbound_interface(asio::ip::address_v4(ip)), ec);
      if (!ec) sock_.send_to(asio::buffer(data), group, 0, ec);
      break;
    }
  }
  for (const auto& b : broadcastAddrs()) {
    sock_.send_to(asio::buffer(data), udp::endpoint(asio::ip::address_v4(b), static_cast<unsigned short>(port_)), 0,
                  ec);
  }
}

void Discovery::readLoop() {
  sock_.async_receive_from(asio::buffer(buf_), src_, [this](boost::system::error_code ec, size_t n) {
    if (ec == asio::error::operation_aborted || !sock_.is_open()) return;
    if (ec) {
      if (stopped_) return;
    } else {
      try {
        handleDatagram(std::string_view(buf_.data(), n), src_);
      } catch (...) {
      }
    }
    readLoop();
  });
}

void Discovery::handleDatagram(std::string_view data, const udp::endpoint& src) {
  // The buffer has one byte to spare, so a datagram that did not fit shows as too long.
  if (data.size() > kMaxDatagram) return;
  if (!src.address().is_v4()) return;
  auto decoded = decodeAnnouncement(data);
  if (!decoded) return;
  Announcement& a = *decoded;
  if (a.Proto != kDiscoveryProto || a.Fingerprint.size() != 64) return;
  Announcement me = own();
  if (a.Fingerprint == me.Fingerprint) return;
  std::string id = a.Fingerprint.substr(0, 16);
  if (a.Bye) {
    {
      std::lock_guard lock(mu_);
      peers_.erase(id);
    }
    notify();
    return;
  }
  if (a.Port < 1 || a.Port > 65535) return;
  Peer p;
  p.ID = std::move(id);
  p.Fingerprint = a.Fingerprint;
  p.Name = clip(a.Name, 64);
  p.OS = clip(a.OS, 16);
  p.Dev = clip(a.Dev, 16);
  p.Version = clip(a.Version, 32);
  p.Addr = src.address().to_v4().to_string();
  p.Port = a.Port;
  p.LastSeen = now_();
  AddPeer(std::move(p));
  if (a.Query && !me.Hidden) {
    me.Query = false;
    me.Bye = false;
    send(src, me);
  }
}

void Discovery::announceLoop() {
  if (stopped_) return;
  Announcement a = own();
  a.Query = true;
  a.Bye = false;
  send(std::nullopt, a);
  announceStart_ = std::chrono::steady_clock::now();
  announceTicks_ = 0;
  // The second query comes before the first tick, so one timer serves both.
  announceTimer_.expires_at(announceStart_ + std::chrono::seconds(3));
  announceTimer_.async_wait([this](boost::system::error_code ec) {
    if (ec || stopped_) return;
    Announcement q = own();
    q.Query = true;
    q.Bye = false;
    send(std::nullopt, q);
    scheduleAnnounce();
  });
}

void Discovery::scheduleAnnounce() {
  ++announceTicks_;
  announceTimer_.expires_at(announceStart_ + announceTicks_ * std::chrono::seconds(20));
  announceTimer_.async_wait([this](boost::system::error_code ec) {
    if (ec || stopped_) return;
    Announcement a = own();
    a.Query = false;
    a.Bye = false;
    send(std::nullopt, a);
    notify();
    scheduleAnnounce();
  });
}

}  // namespace core
