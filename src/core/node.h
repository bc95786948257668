#pragma once
// The device on the network: the HTTPS server that receives offers and files, the
// client that sends them, the discovery, the registry of transfers and the
// receiving sessions. The application reaches it through its operations and is
// reached only through Callbacks.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "core/discovery.h"
#include "core/identity.h"
#include "core/protocol.h"
#include "core/resume.h"
#include "core/sessions.h"
#include "core/transferlist.h"

namespace core {

struct Decision {
  bool Accept = false;
  bool Trust = false;  // only with Accept
};

// The node calls none of these while holding its lock.
struct Callbacks {
  // Blocks until the user decided or ctx ended (then returns {false, false}). Required.
  std::function<Decision(base::Context ctx, const Offer& offer)> Ask;
  std::function<bool(const std::string& fingerprint)> Trusted;
  std::function<void(const std::string& fingerprint, const std::string& name)> Trust;
  std::function<void(const Device& from, const std::string& fingerprint, const std::string& text)> Text;
  std::function<void()> Changed;
  std::function<std::string()> SaveDir;  // required
  // An offer from a trusted device is taken without a question; transferID names its
  // record. Runs on an I/O thread: it must not block.
  std::function<void(const Offer& offer, const std::string& transferID)> Arrived;
  // The file that lists the part files kept for resuming, asked once when the node is
  // made. Without it the part of a broken upload goes at once.
  std::function<std::string()> KeptIndex;
};

// Time limits; tests shorten them, the program uses the defaults.
struct NodeLimits {
  std::chrono::milliseconds askTimeout = std::chrono::seconds(120);
  std::chrono::milliseconds sessionTTL = std::chrono::hours(24);
  std::chrono::milliseconds cleanupEvery = std::chrono::seconds(15);
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(15);
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);
  std::chrono::milliseconds stopGrace = std::chrono::seconds(2);
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(8);
  std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds probeTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds offerTimeout = std::chrono::seconds(150);
  std::chrono::milliseconds cancelTimeout = std::chrono::seconds(5);
  // An upload's body fails on both sides once no byte has moved for this long. A link
  // back after 30 s carries data again only at TCP's next retransmission, which backs
  // off: 56 s after the cut on a lab link, at worst about twice the outage. Both limits
  // stay above that, and a dead link's records still end within two minutes.
  std::chrono::milliseconds progressTimeout = std::chrono::seconds(75);
  // Sent data unacknowledged for this long ends a connection (TCP_USER_TIMEOUT). A quiet
  // one whose keep-alive probes go unanswered ends at the first probe past it (90 s).
  std::chrono::milliseconds tcpUserTimeout = std::chrono::seconds(75);
  // Kept part files of broken uploads: all together at most this large, each at most
  // this old (since its last write).
  int64_t keptBytes = kKeptBytes;
  std::chrono::system_clock::duration keptAge = kKeptAge;
  // Connections the server holds at once; 0 derives it from the descriptor limit.
  int maxConnections = 0;
  // Clock for session expiry.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// A file chosen for sending.
struct LocalFile {
  std::string Path;
  std::string Name;
  int64_t Size = 0;
  std::string Dir = {};  // as FileInfo::Dir
  bool operator==(const LocalFile&) const = default;
};

// What the user chose, ready to send: the files, and the folders that hold none.
struct Selection {
  std::vector<LocalFile> Files;
  std::vector<std::string> Dirs;       // as Offer::Dirs
  std::optional<base::Error> Skipped;  // names what could not be sent
};

// The regular files among paths (a chosen link is followed), and the trees of the
// chosen folders: each file's Dir starts with its folder's own name. Inside a folder,
// links are never followed: they are skipped and named like unreadable files.
Selection SelectFiles(const std::vector<std::string>& paths);
// Regular files among paths (links followed); the error names the skipped ones, folders
// among them: for a choice that may hold folders, SelectFiles.
std::pair<std::vector<LocalFile>, std::optional<base::Error>> StatFiles(const std::vector<std::string>& paths);

// Splits "host:port" and "[v6]:port". Without a port the whole text is the host and
// the port 53390, as is a port that is not a decimal number.
std::pair<std::string, long> splitAddress(const std::string& address);

// The receiver's refusal; its kind is Declined.
base::Error declinedError(std::string text);

// A time-out as itself, without the request's words around it (no addresses or
// session ids in what users see); other errors stay as they are.
base::Error friendly(const base::Error& err);

struct Server;  // the receiving side, in server.h

class Node {
 public:
  Node(Identity id, int port, Device device, Callbacks cb, NodeLimits limits = {});
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const Identity ID;
  const int Port;

  void SetDevice(std::string name, std::string os, std::string dev, std::string version, bool hidden);
  base::Status Start();
  void Stop();

  std::vector<Transfer> Transfers();  // copies, newest first
  size_t TransferCount();             // without copying them
  void ClearFinished();
  void Cancel(const std::string& id);

  // Offers files, text and empty folders to peer on a task of its own; returns the new
  // record. A peer without Folders gets the files flat, at most kMaxFiles of them.
  Transfer Send(std::vector<LocalFile> files, std::string text, Peer peer, std::vector<std::string> dirs = {});
  // The part files kept for resuming, oldest first; ClearKept removes those not in use.
  std::vector<KeptPart> Kept();
  size_t ClearKept();
  // Their paths, which a sweep of leftover part files leaves alone.
  std::set<std::string> KeptPaths();

  // Asks what runs at address and adds it as a manual peer.
  base::Result<Peer> Probe(base::Context ctx, const std::string& address);

  Discovery& discovery() { return *discovery_; }
  Announcement announcement();

  // Removes sessions older than the session lifetime, and ends the ones whose sender
  // started no upload for progressTimeout (the link or the sender is gone: their records
  // fail); the cleanup task calls it.
  void cleanupSessions();

 private:
  void changed();
  bool hiddenNow();
  Device deviceNow();

  // Starts the session cleanup task; a throw in it starts it again.
  void startCleanup();
  boost::asio::awaitable<void> cleanupLoop();

  // Runs fn on a thread of its own that the node joins when it ends (for blocking callbacks).
  void runBlocking(std::function<void()> fn);

  NodeLimits limits_;
  Callbacks cb_;
  std::shared_ptr<boost::asio::ssl::context> serverTls_, clientTls_;

  std::mutex mu;  // guards device_, hidden_, stopped_
  Device device_;
  bool hidden_ = false;
  bool stopped_ = false;
  TransferList records_;
  KeptParts kept_;  // before sessions_: a session gives back what it claimed of it
  Sessions sessions_;

  std::unique_ptr<Discovery> discovery_;
  base::Context life_;  // ends when the node stops; parent of every send and question

  struct Blocking {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threadsMu_;  // guards blocking_
  std::vector<Blocking> blocking_;

  std::unique_ptr<Server> server_;
  // Last: destroyed first, so pending work dies before the state it refers to.
  // One event loop per I/O thread, and each connection on one of them: a transfer's
  // work never hops between threads (with two threads on one loop the hops cost a
  // sixth of an upload's CPU), and two transfers still use two cores.
  std::vector<std::unique_ptr<boost::asio::io_context>> ios_;
  std::atomic<size_t> nextIo_{0};
  std::vector<std::thread> ioThreads_;
  // The loop for the next connection or task, in turn.
  boost::asio::io_context& nextIo() { return *ios_[nextIo_++ % ios_.size()]; }

  // Implemented beside the handlers and the client.
  boost::asio::awaitable<void> sendTask(std::shared_ptr<Transfer> t, base::Context ctx, std::vector<LocalFile> files,
                                        std::vector<FileInfo> infos, std::string text, Peer peer,
                                        std::vector<std::string> dirs);
  // Its steps: the offer (the receiver's reply, or why there is none), the uploads
  // (the failure, if any), the cancel message, the record's final state.
  boost::asio::awaitable<base::Result<offerReply>> sendOffer(const base::Context& ctx,
                                                             const std::vector<FileInfo>& infos,
                                                             const std::string& text, const Peer& peer,
                                                             const std::vector<std::string>& dirs);
  boost::asio::awaitable<std::optional<base::Error>> uploadAll(const std::shared_ptr<Transfer>& t,
                                                               const base::Context& ctx,
                                                               const std::vector<LocalFile>& files,
                                                               const std::vector<FileInfo>& infos,
                                                               const offerReply& reply, const Peer& peer);
  // One of the connections uploadAll runs: takes the next file of queue until none is
  // left or one failed; a helper (not the first) leaves large files to the first.
  struct UploadQueue;
  boost::asio::awaitable<void> uploadSome(const std::shared_ptr<Transfer>& t, const base::Context& ctx,
                                          const std::vector<LocalFile>& files, const std::vector<FileInfo>& infos,
                                          const offerReply& reply, const Peer& peer, UploadQueue& queue, bool helper);
  boost::asio::awaitable<void> tellCancel(const std::string& session, const Peer& peer);
  void finishSend(const std::shared_ptr<Transfer>& t, const std::optional<base::Error>& failure, bool ended);
};

}  // namespace core
