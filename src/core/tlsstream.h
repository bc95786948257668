#pragma once
// A TLS connection over a TCP socket for Beast's HTTP reads and writes.
//
// Why not asio's ssl::stream: it moves about one TLS record (17 KB) per operation
// through a memory BIO, which costs two copies and a system call per record, more
// than the encryption itself. Here OpenSSL reads straight from the socket, many
// records per system call (read-ahead), a read fills the caller's buffer with as
// many records as have arrived, and the records a write produces are gathered and
// sent in a few large socket writes.
//
// Deadlines work as Beast's tcp_stream's: one that passes closes the socket, and the
// operation then fails with beast::error::timeout. One read and one write may be in
// flight at once, as with any asio stream; all run on the socket's executor (a strand).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace core {

namespace tlsdetail {

enum class Next { Done, Read, Write };

// The non-template part: the SSL object, its socket and the gathered output.
struct Core {
  Core(boost::asio::ip::tcp::socket s, boost::asio::ssl::context& ctx);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // One attempt at each operation. Done: ec and n hold the result. Read/Write: wait
  // until the socket is readable/writable, then attempt again.
  Next handshake(boost::system::error_code& ec);
  Next read(boost::asio::mutable_buffer b, size_t& n, boost::system::error_code& ec);
  Next write(const boost::asio::const_buffer* bufs, size_t count, size_t& n, boost::system::error_code& ec);
  // Sends what the SSL object has written; Write while the socket takes no more.
  Next flush(boost::system::error_code& ec);
  bool outputPending() const { return sent < out.size(); }
  size_t pendingOutput() const { return out.size() - sent; }
  // Replaces an error with timeout when the deadline closed the socket.
  boost::system::error_code result(boost::system::error_code ec) const;
  // What an SSL call that returned r means.
  Next translate(int r, boost::system::error_code& ec);

  boost::asio::ip::tcp::socket socket;
  SSL* ssl = nullptr;
  std::vector<char> out;              // records written by OpenSSL, not yet sent
  size_t sent = 0;                    // of out
  boost::system::error_code ioError;  // the socket's error behind a failed SSL call
  boost::asio::steady_timer deadline;
  uint64_t deadlineSerial = 0;  // tells a stale expiry from the current one
  // For a deadline that moves with the traffic: when a byte last went either way.
  std::chrono::steady_clock::time_point lastMoved;
  bool timedOut = false;
  bool eof = false;  // the socket's read side has ended
  int lowWater = 1;  // bytes a waiting read wakes for (see TlsStream::expectAtLeast)
  // With a low-water mark, bytes can come without a read taking them: what the socket
  // held at the last quiet check, so that a growing queue counts as traffic.
  size_t queuedAtCheck = 0;
};

// Runs attempt() until it is done, waiting for the socket in between and sending
// what OpenSSL wrote before waiting and before completing. A result at the first
// attempt is posted, so no handler runs inside its initiating call.
template <typename Attempt, bool WithCount>
struct Op {
  Op(std::shared_ptr<Core> c, Attempt a) : core(std::move(c)), attempt(std::move(a)) {}

  std::shared_ptr<Core> core;
  Attempt attempt;
  bool finished = false;
  bool waited = false;
  bool posted = false;  // the result is in ec and n
  boost::system::error_code ec;
  size_t n = 0;

  template <typename Self>
  void operator()(Self& self, boost::system::error_code waitError = {}) {
    namespace asio = boost::asio;
    if (posted) return complete(self, ec, n);
    if (waitError) return finish(self, core->result(waitError), 0);
    for (;;) {
      if (core->outputPending()) {
        boost::system::error_code fec;
        if (core->flush(fec) == Next::Write) return wait(self, asio::socket_base::wait_write);
        // An attempt that failed already says why; the alert it left need not arrive.
        if (fec) return finish(self, core->result(finished && ec ? ec : fec), 0);
      }
      if (finished) break;
      const Next next = attempt(ec, n);
      if (next == Next::Done) {
        finished = true;
        continue;  // send what the attempt wrote first
      }
      if (core->outputPending()) continue;
      return wait(self, next == Next::Read ? asio::socket_base::wait_read : asio::socket_base::wait_write);
    }
    finish(self, core->result(ec), n);
  }

  // Completes, or posts the completion when still inside the initiating call.
  template <typename Self>
  void finish(Self& self, boost::system::error_code e, size_t count) {
    if (!waited) {
      waited = true;
      posted = true;
      ec = e;
      n = count;
      boost::asio::post(core->socket.get_executor(), std::move(self));
      return;
    }
    complete(self, e, count);
  }

  template <typename Self>
  static void complete(Self& self, boost::system::error_code e, size_t count) {
    if constexpr (WithCount)
      self.complete(e, count);
    else
      self.complete(e);
  }

  template <typename Self>
  void wait(Self& self, boost::asio::socket_base::wait_type type) {
    waited = true;
    core->socket.async_wait(type, std::move(self));
  }
};

template <bool WithCount = true, typename Attempt>
Op<Attempt, WithCount> makeOp(std::shared_ptr<Core> core, Attempt attempt) {
  return Op<Attempt, WithCount>(std::move(core), std::move(attempt));
}

}  // namespace tlsdetail

class TlsStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Clock = std::chrono::steady_clock;

  // socket may be connected already (the server) or later (the client).
  TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& ctx);
  // Closes the socket: operations still waiting end with operation_aborted.
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() { return core_->socket.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return core_->socket; }
  SSL* native_handle() { return core_->ssl; }

  // Closes the socket once d has passed; the operations then fail with timeout.
  void expiresAfter(Clock::duration d);
  // The same once no byte has gone to or come from the socket for d.
  void expiresWhenQuiet(Clock::duration d);
  void expiresNever();
  // At least `bytes` of plaintext are still to come on this connection (0: nothing
  // known). While that is well more than a TLS record, a waiting read wakes only once a
  // good part of a buffer has come, rather than for every few segments: that spares this
  // thread, and on loopback the sender, whose sends run the wake-ups. Never more than will
  // come, so a read cannot wait for bytes that are not sent.
  void expectAtLeast(uint64_t bytes);
  // Closes the socket at once, without a close alert: what is waiting ends.
  void close();
  bool timedOut() const { return core_->timedOut; }
  // Records written but not yet taken by the socket.
  size_t pendingOutput() const { return core_->pendingOutput(); }

  template <typename Token>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token) {
    prepareHandshake(type);
    tlsdetail::Core* c = core_.get();
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        tlsdetail::makeOp<false>(core_, [c](boost::system::error_code& ec, size_t&) { return c->handshake(ec); }),
        token, core_->socket);
  }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    boost::asio::mutable_buffer first;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      if (boost::asio::mutable_buffer(*it).size() > 0) {
        first = *it;
        break;
      }
    }
    tlsdetail::Core* c = core_.get();
    return boost::asio::async_compose<Token, void(boost::system::error_code, size_t)>(
        tlsdetail::makeOp(core_,
                          [c, first](boost::system::error_code& ec, size_t& n) { return c->read(first, n, ec); }),
        token, core_->socket);
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    // A write takes the first few non-empty buffers of the sequence (a header and a
    // body chunk, say); the caller's write loop passes the rest again.
    Gathered g;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && g.count < g.bufs.size(); ++it) {
      boost::asio::const_buffer b(*it);
      if (b.size() > 0) g.bufs[g.count++] = b;
    }
    tlsdetail::Core* c = core_.get();
    return boost::asio::async_compose<Token, void(boost::system::error_code, size_t)>(
        tlsdetail::makeOp(core_, [c, g](boost::system::error_code& ec,
                                        size_t& n) { return c->write(g.bufs.data(), g.count, n, ec); }),
        token, core_->socket);
  }

 private:
  struct Gathered {
    std::array<boost::asio::const_buffer, 8> bufs;
    size_t count = 0;
  };
  void prepareHandshake(boost::asio::ssl::stream_base::handshake_type type);

  // Shared with the deadline's handler, which may run after the stream is gone.
  std::shared_ptr<tlsdetail::Core> core_;
};

}  // namespace core
