#pragma once
// Discovery: small JSON datagrams on one UDP port, sent to a multicast group and to
// every directed broadcast address, from which the peer table of other devices is built.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace core {

inline constexpr char kDiscoveryProto[] = "brisken/1";
inline constexpr char kDiscoveryGroup[] = "239.83.78.68";
inline constexpr int kDefaultPort = 53390;
// An announcement must fit into one receive buffer of this size.
inline constexpr size_t kMaxDatagram = 4096;
// A peer heard from longer ago than this is dropped from the table.
inline constexpr std::chrono::seconds kPeerTTL{70};
// At most this many devices heard on the network are kept (manual peers aside): a
// flood of made-up devices replaces the one heard longest ago instead of growing
// the table.
inline constexpr size_t kMaxHeardPeers = 256;

struct Announcement {
  std::string Proto, Fingerprint, Name, OS, Dev;
  int Port = 0;
  std::string Version;
  bool Query = false, Bye = false, Hidden = false;  // Hidden stays local
  bool Folders = false;                             // understands "dir" and "dirs" in offers
};

// Compact JSON with the keys in wire order; "folders", "q" and "bye" only when set.
std::string encodeAnnouncement(const Announcement& a);
// A missing key or null leaves the field empty; any other malformed input
// (not JSON, not an object, a value of the wrong type) gives nothing. Texts come
// back as valid UTF-8 (invalid bytes as U+FFFD). Never throws.
std::optional<Announcement> decodeAnnouncement(std::string_view data);

// What an own announcement says beside the device's description.
enum class Say { Plain, Query, Bye };
// a as sent: with the protocol tag and the flags for what.
Announcement stamped(Announcement a, Say what);

struct Peer {
  std::string ID, Fingerprint, Name, OS, Dev, Addr;
  int Port = 0;
  std::string Version;
  std::chrono::steady_clock::time_point LastSeen;
  bool Manual = false;
  bool Folders = false;  // takes folder structure in offers; without it files go flat

  std::string Code() const;
};

// Text from another device: characters below U+0020 and U+007F removed, then cut
// to n code points. Invalid UTF-8 bytes come back as U+FFFD.
std::string clip(std::string_view s, size_t n);

// The order of the devices list: names equal under case folding by ID, others by
// their lower-case form.
void sortPeers(std::vector<Peer>& peers);

class Discovery {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // port 0 stands for 53390. self is called without the table lock held; onPeers
  // may be empty and is called whenever the table may have changed.
  Discovery(std::function<Announcement()> self, std::function<void()> onPeers, int port, Clock now = {});
  ~Discovery();
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  // Opens the socket, joins the group and starts the read and announce tasks.
  // Sends happen on the task thread, which stays in the network namespace of the
  // thread that called Start.
  base::Status Start();
  // One farewell (also when hidden), then both tasks end; later calls do nothing.
  void Stop();
  // Sends a query so that every listening device answers.
  void Refresh();
  // The table without expired entries, sorted.
  std::vector<Peer> Peers();
  // Stores p under its ID; an ID once manual stays manual. A new device heard on
  // the network replaces the one heard longest ago when kMaxHeardPeers are listed.
  void AddPeer(Peer p);

  int port() const { return port_; }

 private:
  struct Entry {
    Peer peer;
    std::string order;     // the name's sort key, made once when the entry is written
    uint64_t written = 0;  // tells apart entries written at the same LastSeen
  };

  void send(const std::optional<boost::asio::ip::udp::endpoint>& target, const Announcement& a);
  // The own announcement sent to everyone; on the task thread only. A throw costs
  // this one announcement and is reported, not the task.
  void announce(Say what);
  void handleDatagram(std::string_view data, const boost::asio::ip::udp::endpoint& src);
  Announcement own(Say what);
  void notify();
  void makeRoom();
  boost::asio::awaitable<void> readLoop();
  boost::asio::awaitable<void> announceLoop();
  // Waits on announceTimer_; false once the discovery stops.
  boost::asio::awaitable<bool> waitUntil(std::chrono::steady_clock::time_point t);

  const std::function<Announcement()> self_;
  const std::function<void()> onPeers_;
  const int port_;
  const Clock now_;

  std::mutex mu_;  // guards peers_ and writes_
  std::map<std::string, Entry> peers_;
  uint64_t writes_ = 0;

  // Everything below is touched only on the task thread once Start succeeded.
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket sock_{io_};
  boost::asio::steady_timer announceTimer_{io_};

  std::mutex lifeMu_;  // guards started_ together with thread_ so Start and Stop do not race
  bool started_ = false;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

// Multicast controls by interface index, so two interfaces that share one address
// stay apart; index 0 leaves the choice to the system. From the platform file
// (discovery_linux.cpp).
boost::system::error_code joinGroup(boost::asio::ip::udp::socket& s, int ifindex);
boost::system::error_code setMulticastInterface(boost::asio::ip::udp::socket& s, int ifindex);

std::unique_ptr<Discovery> NewDiscovery(std::function<Announcement()> self, std::function<void()> onPeers, int port,
                                        Discovery::Clock now = {});

}  // namespace core
