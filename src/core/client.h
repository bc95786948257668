#pragma once
// The HTTPS client of the transfer protocol: TLS with the device certificate, the
// server pinned by fingerprint, HTTP/1.1, time limits, and requests that end at
// once when their Context ends.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/file.h"

namespace core {

struct HttpResponse {
  unsigned status = 0;
  std::string statusText;  // "403 Forbidden"
  std::string body;        // at most the reply limit; empty when longer
};

// What a request sends: nothing, a text, or `length` bytes of an open file.
struct RequestBody {
  std::string contentType;
  std::string text;
  base::File* file = nullptr;  // read from its current position
  int64_t length = 0;
  std::function<void(int64_t)> progress;  // bytes read from the file, per chunk
  bool fileFailed = false;                // set by the request when reading the file failed
  // Bytes that follow the file's, known only later (a digest of the file): asked for
  // every few milliseconds once the file's bytes are out, until given. Anything but
  // lastBytes of them fails the request as a local error.
  size_t lastBytes = 0;
  std::function<std::optional<base::Result<std::string>>()> last{};
  std::chrono::milliseconds lastAllowance{0};  // beyond the quiet limit, for last to be ready
};

struct ClientLimits {
  std::chrono::milliseconds connect{8000};
  std::chrono::milliseconds handshake{10000};
  // Sending a request fails once no byte has moved for this long.
  std::chrono::milliseconds progress{75000};
  // Sent data unacknowledged for this long ends the connection (sockopt.h).
  std::chrono::milliseconds userTimeout{75000};
};

// One client per operation; it keeps at most one idle connection, which the next
// request of the same client reuses (the uploads of one transfer).
class HttpsClient {
 public:
  // ex must be a strand (or single-threaded executor) on which every request runs.
  HttpsClient(boost::asio::any_io_executor ex, std::shared_ptr<boost::asio::ssl::context> tls,
              std::string expectedFingerprint, ClientLimits limits);
  ~HttpsClient();

  // Sends one request to host:port. Fails with "<METHOD> <url>: <cause>"; when ctx
  // ended, with ctx's error as the cause.
  // The arguments must live until the request is done (await it at once).
  boost::asio::awaitable<base::Result<HttpResponse>> request(const base::Context& ctx, boost::beast::http::verb method,
                                                             const std::string& host, int port,
                                                             const std::string& target, RequestBody& body,
                                                             size_t replyLimit);

  // The fingerprint the server presented on the last connection.
  const std::string& seen() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace core
