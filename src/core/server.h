#pragma once
// Internals shared by the node's server, its request handlers and its client side.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>

#include "core/node.h"
#include "core/placer.h"
#include "core/request.h"
#include "core/resume_upload.h"
#include "core/sessions.h"
#include "core/task.h"
#include "core/tlsstream.h"
#include "core/transferlist.h"

namespace core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// What many senders together can make the server hold; what one request can is in
// core/request.h.

// Offers waiting for the user's answer. Each holds a thread and a dialog, and a
// person answers a few at a time: past these the offer is declined without asking
// and without a record, so a flood can push neither threads nor genuine records.
inline constexpr int kMaxQuestionsPerDevice = 3;
inline constexpr int kMaxQuestions = 16;
// Open connections from one address: a device needs a few per transfer (offer,
// upload, cancel), several transfers at once still fit; far below the descriptors
// the process has. Connections past it are closed as soon as they are accepted.
inline constexpr int kMaxConnsPerAddress = 32;
// Open connections in all: enough for many devices at once, and bounded in memory.
inline constexpr int kMaxConnections = 1024;

// The connections a process that may hold `descriptors` can serve. Each connection
// may hold a file beside its socket; the rest of the program (event loops, discovery,
// the window, files being sent, outgoing connections) keeps a reserve. Past it the
// connections still in their handshake are dropped first.
int connectionCap(int descriptors);

// What a connection's current request answers for: should its task throw, the
// record is marked failed and the session dropped. Touched only on the connection's
// executor.
struct Owned {
  std::shared_ptr<Transfer> transfer;
  std::string session;
};

// Explicitly instantiated in server.cpp.
extern template struct BasicRequest<TlsStream>;

// One request as the handlers see it: the header is read, the body is not.
struct Request : BasicRequest<TlsStream> {
  std::string fingerprint;  // of the client's first certificate, or ""
  Owned& owned;
};

// What the server uses of its node; all of it outlives the server.
struct ServerParts {
  const NodeLimits& limits;
  const Callbacks& cb;
  asio::ssl::context& tls;
  TransferList& records;
  Sessions& sessions;
  KeptParts& kept;
  base::Context life;  // ends when the node stops; parent of every question
  std::function<Announcement()> announcement;
  std::function<bool()> hidden;
  // The loop for the next connection.
  std::function<asio::io_context&()> nextIo;
  // Runs a blocking callback on a thread the node joins.
  std::function<void(std::function<void()>)> runBlocking;
};

// The HTTPS server: accepts, does TLS, reads headers within their limits, routes,
// and knows which connections are busy so that Stop can wait for them.
struct Server {
  // The acceptor runs on acceptIo; each connection it accepts goes to the node's next loop.
  Server(ServerParts parts, asio::io_context& acceptIo);

  base::Status listen(int port);
  // Starts accepting after pause; a throw in the loop starts it again.
  void start(std::chrono::milliseconds pause = {});
  // Stops accepting, closes idle connections, waits up to grace for busy ones,
  // then closes the rest.
  void shutdown(std::chrono::milliseconds grace);

  asio::awaitable<void> acceptLoop(std::chrono::milliseconds first);
  asio::awaitable<void> serve(tcp::socket sock, asio::ip::address remote, uint64_t id, std::shared_ptr<Owned> owned);
  // After a connection's task threw.
  void failOwned(const Owned& owned, const std::string& what);
  asio::awaitable<void> route(Request& req);
  asio::awaitable<void> lingeringClose(TlsStream& stream, beast::flat_buffer& buffer);

  asio::awaitable<void> handleInfo(Request& req);
  asio::awaitable<void> handleOffer(Request& req);
  // Nothing when the sender left before the user answered. What Ask throws comes out here.
  asio::awaitable<std::optional<Decision>> askUser(Request& req, const Offer& offer);
  asio::awaitable<void> openSession(Request& req, const Offer& offer, const std::shared_ptr<Transfer>& t);
  // The folders of an offer with folders, made in the save folder; false when that failed
  // and the reply went.
  asio::awaitable<bool> makeFolders(Request& req, const Offer& offer, const std::shared_ptr<Transfer>& t,
                                    std::shared_ptr<const FolderTree>& tree);
  asio::awaitable<void> handleFile(Request& req);
  asio::awaitable<void> handleCancel(Request& req);
  // A place among the open questions for an offer from fp; false when none is left.
  bool takeQuestion(const std::string& fp);
  void releaseQuestion(const std::string& fp);
  // Waits until the files of s that arrived whole are placed, and notes where they went
  // in its record: a session that ends early keeps them.
  asio::awaitable<void> settle(std::shared_ptr<Session> s);
  // Ends session s early and fails its record with message.
  void failSession(const std::shared_ptr<Session>& s, const std::string& message);
  bool isTrusted(const std::string& fingerprint) const;
  // Stores one file from the body into part; gives it written whole, to be placed.
  asio::awaitable<base::Result<Placer::Arrived>> receive(Request& req, const base::Context& ctx, const FileInfo& file,
                                                         const std::shared_ptr<Transfer>& t, UploadPart& part);

  // Resuming (resume_server.cpp). The bytes already kept of offer's files, for its question.
  void noteKept(Offer& offer);
  // Claims the parts kept for offer's files and tells their prefixes in reply.
  asio::awaitable<void> offerKept(std::shared_ptr<Session> s, const Offer& offer, offerReply& reply);
  // How the upload of file in s is written, from its query; fails on a resume point the
  // session never offered.
  base::Result<UploadPart> uploadPart(Request& req, Session& s, const FileInfo& file);
  base::Result<base::File> openPart(const std::string& folder, UploadPart& part);
  // Whether the finished part is the sender's file: its hash against the sender's digest
  // (the query's, or digestLast, the one after the body).
  asio::awaitable<std::optional<base::Error>> checkPart(const base::Context& ctx, UploadPart& part, uint64_t size,
                                                        const std::string& digestLast);
  // The upload of part ended: whole, failed its check, or broken (its part stays then,
  // with the hash of its first hashed bytes).
  void endPart(const UploadPart& part, base::File& out, uint64_t hashed, bool whole, bool mismatch,
               const std::shared_ptr<Transfer>& t);

  ServerParts node;
  // Its executor is a strand of one of the node's io_contexts, so it must go before that
  // context does: the node resets it once its I/O threads have ended.
  std::optional<tcp::acceptor> acceptor;

  struct Conn {
    std::weak_ptr<TlsStream> stream;  // unset until its task has begun
    asio::any_io_executor ex;
    bool busy = false;
    bool handshaking = true;
    bool dropped = false;  // closed to make room; its task ends soon
  };
  const int maxConnections;
  std::mutex mu;  // guards conns, nextConn, stopping, perAddress, open, asking, askingTotal
  std::condition_variable idle;
  std::map<uint64_t, Conn> conns;  // in the order they were accepted
  uint64_t nextConn = 1;
  bool stopping = false;
  std::map<asio::ip::address, int> perAddress;  // open connections by remote address
  int open = 0;                                 // open connections in all
  std::map<std::string, int> asking;            // open questions by sender fingerprint
  int askingTotal = 0;

  void setBusy(uint64_t id, bool busy);
  // Closes the oldest connection still in its handshake; false when there is none.
  // Called with mu held.
  bool dropHandshaking();
  static void closeStream(const Conn& c);
  // Gives back a connection's place. Called with mu held.
  void forget(const asio::ip::address& addr, uint64_t id);
};

}  // namespace core
