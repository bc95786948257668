/*
 * Turns start parameters into a port and absolute paths, and carries both ends of the exchange
 * between a second start and the running copy. The sender connects, writes one JSON line and waits
 * for "ok\n", driving its own io_context under two deadlines. The receiver runs a single thread
 * that accepts connections, feeds their bytes to a HandOverReader, passes the paths to the
 * application and then answers. Because one thread runs its handlers, the exchanges can overlap
 * without locks of their own.
 */
#include "instance.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/path.h"
#include "core/sockopt.h"
#include "startup.h"

namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::tcp;

// Anything unusable gives the default instead of an error: "+8080" is 8080, while "-5", "80a" and
// "65535" give 53390. The top is 65534 because the hand-over uses port + 1, which must still fit
// in 16 bits.
int portFromEnv(const char* value) {
  if (value == nullptr) return kDefaultPort;
  std::string_view v(value);
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  // Nine digits at most keep n within even a 32-bit long, so the loop cannot overflow.
  if (v.empty() || v.size() > 9) return kDefaultPort;
  long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return kDefaultPort;
    n = n * 10 + (c - '0');
  }
  if (negative || n < 1 || n > 65534) return kDefaultPort;
  return static_cast<int>(n);
}

std::vector<std::string> absolutePaths(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (auto p = base::absolutePath(a)) out.push_back(std::move(*p));
  }
  return out;
}

namespace {

tcp::endpoint instanceEndpoint(int port) {
  return {asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)};
}

// Runs io until the handlers finish or the deadline passes; then closes the socket
// and lets the aborted handlers run, so none outlives the locals they refer to.
void runUntil(asio::io_context& io, tcp::socket& sock, std::chrono::steady_clock::time_point deadline) {
  io.run_until(deadline);
  if (!io.stopped()) {
    boost::system::error_code ignored;
    sock.close(ignored);
    io.restart();
    io.run();
  }
}

}  // namespace

bool handOver(const std::vector<std::string>& paths, int instancePort, HandOverLimits limits) {
  asio::io_context io;
  tcp::socket sock(io);

  boost::system::error_code connectEc = asio::error::would_block;
  sock.async_connect(instanceEndpoint(instancePort), [&](auto ec) { connectEc = ec; });
  runUntil(io, sock, std::chrono::steady_clock::now() + limits.connect);
  if (connectEc) return false;
  allowForeground();  // the running copy raises its window when it gets the paths

  // Without paths the message is null, which toPaths reads back as an empty list, so a plain
  // second start still reaches the application.
  json::value msg = nullptr;
  if (!paths.empty()) {
    json::array arr;
    for (const auto& p : paths) arr.emplace_back(p);
    msg = std::move(arr);
  }
  const std::string out = json::serialize(msg) + "\n";
  std::string reply;
  bool answered = false;
  // The connect phase left io stopped; without a restart the next run would return at once and the
  // exchange would never happen.
  io.restart();
  asio::async_write(sock, asio::buffer(out), [&](auto ec, size_t) {
    if (ec) return;
    // The reply may grow to 64 bytes; a peer that sends more without a newline ends the read with
    // an error. n counts the newline, so the comparison covers the whole first line.
    asio::async_read_until(sock, asio::dynamic_buffer(reply, 64), '\n',
                           [&](auto rec, size_t n) { answered = !rec && reply.substr(0, n) == "ok\n"; });
  });
  runUntil(io, sock, std::chrono::steady_clock::now() + limits.exchange);
  return answered;
}

namespace {

json::parse_options handOverOptions() {
  json::parse_options opts;
  opts.allow_invalid_utf8 = true;  // Linux paths are bytes, not always UTF-8
  return opts;
}

std::optional<std::vector<std::string>> toPaths(const json::value& v) {
  std::vector<std::string> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return std::nullopt;
  for (const auto& e : v.get_array()) {
    // One element that is not a string rejects the whole message; no partial list is passed on.
    if (!e.is_string()) return std::nullopt;
    out.emplace_back(e.get_string());
  }
  return out;
}

}  // namespace

HandOverReader::HandOverReader() : parser_(json::storage_ptr(), handOverOptions()) {}

HandOverReader::State HandOverReader::feed(std::string_view bytes, bool end) {
  json::error_code jec;
  total_ += bytes.size();
  // Counted over all calls and checked before parsing, so an oversized message fails without its
  // last chunk reaching the parser.
  if (total_ > kMaxHandOverBytes) return State::Bad;
  // write_some stops after the complete value, so the newline that handOver appends is not an
  // error.
  if (!bytes.empty()) parser_.write_some(bytes.data(), bytes.size(), jec);
  if (jec) return State::Bad;
  // At the end of input, finish turns a value cut off in the middle into an error instead of a
  // wait for more.
  if (!parser_.done() && end) parser_.finish(jec);
  if (jec) return State::Bad;
  if (!parser_.done()) return State::More;
  auto paths = toPaths(parser_.release());
  if (!paths) return State::Bad;
  paths_ = std::move(*paths);
  return State::Done;
}

namespace {

class Listener final : public InstanceListener {
 public:
  Listener(Application& app, std::chrono::milliseconds exchange) : app_(app), exchange_(exchange) {}

  bool open(int port) {
    boost::system::error_code ec;
    // Each step runs only if those before it succeeded, so ec holds the first failure. The options
    // go on between open and bind.
    acceptor_.open(tcp::v4(), ec);
    if (!ec) core::prepareListener(acceptor_, ec);
    if (!ec) acceptor_.bind(instanceEndpoint(port), ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;
    // Queued before the thread starts, because run() returns at once when it has no work.
    accept();
    thread_ = std::thread([this] { io_.run(); });
    return true;
  }

  ~Listener() override {
    // stop makes run() return without waiting for open exchanges. The thread is joined before the
    // members its handlers use are destroyed; after a failed open there is none to join.
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // One hand-over: a deadline for the whole exchange, one JSON value, then "ok\n".
  struct Exchange : std::enable_shared_from_this<Exchange> {
    Exchange(tcp::socket s, Application& a) : sock(std::move(s)), timer(sock.get_executor()), app(a) {}

    void start(std::chrono::milliseconds limit) {
      timer.expires_after(limit);
      // The handlers' shared pointers keep the exchange alive. On expiry the socket closes, so a
      // pending read or write ends with an error and leads to finish.
      timer.async_wait([self = shared_from_this()](auto ec) {
        if (!ec) self->sock.close(ec);
      });
      read();
    }

    void read() {
      sock.async_read_some(asio::buffer(buf),
                           [self = shared_from_this()](auto ec, size_t n) { self->received(ec, n); });
    }

    void received(boost::system::error_code ec, size_t n) {
      // The bytes are fed before ec is looked at, since end of stream may itself complete or spoil
      // the message. Other errors count only if more input is needed.
      const auto state = reader.feed(std::string_view(buf.data(), n), ec == asio::error::eof);
      if (state == HandOverReader::State::Bad) return finish();
      if (state == HandOverReader::State::More) {
        if (ec) return finish();
        return read();
      }
      // Done before the answer, so the sender sees "ok\n" only after the paths were passed on.
      app.AddFiles(reader.paths());
      asio::async_write(sock, asio::buffer(ok), [self = shared_from_this()](auto, size_t) { self->finish(); });
    }

    void finish() {
      boost::system::error_code ignored;
      // Cancelling drops the timer's hold on this exchange, which would otherwise last until the
      // deadline.
      timer.cancel();
      sock.close(ignored);
    }

    tcp::socket sock;
    asio::steady_timer timer;
    Application& app;
    HandOverReader reader;
    std::array<char, 4096> buf{};
    static constexpr std::string_view ok = "ok\n";
  };

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (ec) {
        // Out of descriptors, say: hand-overs pause, they do not stop for good.
        pause_.expires_after(std::chrono::milliseconds(200));
        pause_.async_wait([this](boost::system::error_code) { accept(); });
        return;
      }
      try {
        std::make_shared<Exchange>(std::move(s), app_)->start(exchange_);
      } catch (const std::exception&) {
        // This hand-over is lost (its socket closes); the next ones are taken.
      }
      accept();
    });
  }

  Application& app_;
  std::chrono::milliseconds exchange_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  asio::steady_timer pause_{io_};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<InstanceListener> listenInstance(Application& app, int instancePort,
                                                 std::chrono::milliseconds exchange) {
  auto l = std::make_unique<Listener>(app, exchange);
  if (!l->open(instancePort)) return nullptr;
  return l;
}
