// The node: its registry of transfers, the receiving sessions, start and stop.

#include "core/disk.h"
#include "core/neterror.h"
#include "core/server.h"
#include "core/task.h"
#include "core/tls.h"

namespace core {

namespace {
// Each thread runs an event loop of its own, so handlers within one loop never run at the same
// time, but handlers of different loops can.
constexpr int kIoThreads = 2;
}

// Members are initialised in the order the class declares them, not the order written here. The
// TLS contexts read the stored identity, and kept_ and sessions_ read cb_ and limits_, so those
// must stay declared first.
Node::Node(Identity id, int port, Device device, Callbacks cb, NodeLimits limits)
    : ID(std::move(id)),
      Port(port == 0 ? kDefaultPort : port),
      limits_(std::move(limits)),
      cb_(std::move(cb)),
      serverTls_(serverTlsContext(ID)),
      clientTls_(clientTlsContext(ID)),
      device_(std::move(device)),
      records_([this] { changed(); }),
      kept_(cb_.KeptIndex ? cb_.KeptIndex() : std::string(), limits_.keptBytes, limits_.keptAge),
      sessions_(limits_.now),
      life_(base::Context::withCancel(base::Context::background())) {
  discovery_ = std::make_unique<Discovery>([this] { return announcement(); }, [this] { changed(); }, Port);
  // The I/O threads run from the start: sending and probing work before Start.
  for (int i = 0; i < kIoThreads; ++i) {
    ios_.push_back(std::make_unique<asio::io_context>(1));
    // The thread takes the plain pointer because ios_ may reallocate while it grows; the loop
    // itself stays where it is on the heap.
    ioThreads_.emplace_back([io = ios_.back().get()] {
      // Without the guard run() would return at once for lack of work; with it the thread lasts
      // until the destructor calls stop().
      auto work = asio::make_work_guard(*io);
      io->run();
    });
  }
}

// The order matters: the loops are stopped and joined before anything they use is taken down, and
// the acceptor is released while its event loop still exists.
Node::~Node() {
  Stop();
  life_.cancel();
  for (auto& io : ios_) io->stop();
  for (auto& t : ioThreads_) t.join();
  waitForDiskJobs();  // their answers go to the event loops, which go with this node
  if (server_) server_->acceptor.reset();
  std::vector<Blocking> blocking;
  {
    std::lock_guard lk(threadsMu_);
    // The list is taken out under the lock, but the joins, which last as long as the jobs do,
    // happen without it.
    blocking.swap(blocking_);
  }
  for (auto& b : blocking) b.thread.join();
}

void Node::runBlocking(std::function<void()> fn) {
  // Shared by the thread and its list entry, so it stays valid whichever of them goes first.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lk(threadsMu_);
  // Join the threads that have finished so the list stays short.
  std::erase_if(blocking_, [](Blocking& b) {
    // Only threads whose job has returned are joined, so the caller never waits for a running job,
    // and a job that calls runBlocking does not join itself.
    if (!b.done->load()) return false;
    b.thread.join();
    return true;
  });
  blocking_.push_back(Blocking{std::thread([fn = std::move(fn), done] {
                                 // An exception that leaves fn would end the process, as in any
                                 // std::thread.
                                 fn();
                                 done->store(true);
                               }),
                               done});
}

void Node::SetDevice(std::string name, std::string os, std::string dev, std::string version, bool hidden) {
  {
    std::lock_guard lk(mu);
    device_ = Device{std::move(name), std::move(os), std::move(dev), std::move(version)};
    hidden_ = hidden;
  }
  // Called after mu is released, because the announcement callback given to the discovery locks mu
  // itself.
  discovery_->Refresh();
}

Announcement Node::announcement() {
  // One lock covers all device fields and hidden_, so an announcement never mixes values from
  // before and after a SetDevice.
  std::lock_guard lk(mu);
  Announcement a;
  a.Fingerprint = ID.Fingerprint;
  a.Name = device_.Name;
  a.OS = device_.OS;
  a.Dev = device_.Dev;
  a.Version = device_.Version;
  a.Port = Port;
  a.Hidden = hidden_;
  a.Folders = true;
  return a;
}

Device Node::deviceNow() {
  std::lock_guard lk(mu);
  return device_;
}

void Node::changed() {
  if (cb_.Changed) cb_.Changed();
}

std::vector<Transfer> Node::Transfers() { return records_.all(); }

size_t Node::TransferCount() { return records_.size(); }

void Node::ClearFinished() { records_.clearFinished(); }

void Node::Cancel(const std::string& id) { records_.cancel(id); }

std::vector<KeptPart> Node::Kept() { return kept_.list(); }

size_t Node::ClearKept() { return kept_.clear(); }

std::set<std::string> Node::KeptPaths() { return kept_.paths(); }

bool Node::hiddenNow() {
  std::lock_guard lk(mu);
  return hidden_;
}

void Node::cleanupSessions() {
  // Expired sessions come back from the registry so that their transfers can be marked as failed,
  // with the same sentence a silent connection gives.
  for (const auto& s : sessions_.expire(limits_.sessionTTL, limits_.progressTimeout)) {
    records_.fail(s->transfer, errNoAnswer().text());
  }
}

base::Status Node::Start() {
  ServerParts parts{limits_,
                    cb_,
                    *serverTls_,
                    records_,
                    sessions_,
                    kept_,
                    life_,
                    [this] { return announcement(); },
                    [this] { return hiddenNow(); },
                    [this]() -> asio::io_context& { return nextIo(); },
                    [this](std::function<void()> fn) { runBlocking(std::move(fn)); }};
  auto server = std::make_unique<Server>(std::move(parts), *ios_.front());
  // When the port cannot be opened, the local server is dropped and server_ stays empty, which
  // Stop and the destructor allow for.
  if (auto st = server->listen(Port); !st) {
    return base::fail(
        base::wrap("Port " + std::to_string(Port) + " ist belegt – läuft Tarnwick schon? (%w)", st.error()));
  }
  server->start();
  // Stored before the discovery starts: if that fails, the server is already running and Stop can
  // still shut it down.
  server_ = std::move(server);
  if (auto st = discovery_->Start(); !st)
    return base::fail(base::wrap("Gerätesuche konnte nicht starten: %w", st.error()));

  startCleanup();
  return {};
}

void Node::startCleanup() {
  spawn(ios_.front()->get_executor(), cleanupLoop(), "Sitzungen aufräumen", [this](const std::string&) {
    // The loop waits before its work, so starting it again cannot spin.
    if (!life_.done()) startCleanup();
  });
}

asio::awaitable<void> Node::cleanupLoop() {
  // Session expiry; the loop ends with the node's I/O.
  asio::steady_timer tick(co_await asio::this_coro::executor);
  for (;;) {
    // Set anew each round, so cleanupEvery is the pause after the work, not a fixed beat, and
    // rounds never overlap.
    tick.expires_after(limits_.cleanupEvery);
    co_await tick.async_wait(asio::use_awaitable);
    cleanupSessions();
    // A few file checks; the index is written only when a part goes.
    auto pruned = onDiskThread([this] { return kept_.prune(); });
    (void)co_await std::move(pruned);
  }
}

void Node::Stop() {
  {
    std::lock_guard lk(mu);
    // Makes a repeated call harmless, such as the destructor's after an explicit Stop. The I/O
    // threads run on until the destructor.
    if (stopped_) return;
    stopped_ = true;
  }
  discovery_->Stop();
  if (server_) server_->shutdown(limits_.stopGrace);
}

}  // namespace core
