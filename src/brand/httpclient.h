#pragma once
// A small HTTPS client for the theme feed and the update: GET only, the body read in
// pieces. The server's certificate is always verified against the system's trust store
// and the host name of the address; there is no way to switch that off.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace brand {

struct HttpOptions {
  // Time limit for one whole request: connecting, the answer's header and its whole body.
  std::chrono::steady_clock::duration Timeout = std::chrono::seconds(30);
  // PEM certificates trusted in addition to the system's trust store. The program never
  // sets this; tests use it to reach a local server with a certificate of their own.
  std::string ExtraRootsPEM;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The answer to one request. The body is read with Read; destroying the object closes
// the connection, so the body is closed on every way out.
class HttpResponse {
 public:
  struct Conn;
  HttpResponse(std::shared_ptr<Conn> conn, base::Context ctx, base::Context::Hook hook);
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  int Status() const { return status_; }
  // The status code and its reason phrase, "404 Not Found".
  const std::string& StatusText() const { return statusText_; }

  // Reads up to n bytes of the body into buf; 0 means the body has ended.
  base::Result<size_t> Read(char* buf, size_t n);
  // Reads until the body ends or limit bytes arrived.
  base::Result<std::string> ReadAtMost(size_t limit);

 private:
  friend class HttpClient;
  std::shared_ptr<Conn> conn_;
  base::Context ctx_;
  base::Context::Hook hook_;
  int status_ = 0;
  std::string statusText_;
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient();

  // Sends a GET for an "https://" address and reads the answer's header. Redirects to
  // other "https://" addresses are followed (at most 10).
  base::Result<std::unique_ptr<HttpResponse>> Get(const base::Context& ctx, const std::string& url,
                                                  const Headers& headers = {});

  const HttpOptions& Options() const { return options_; }

 private:
  struct Tls;
  HttpOptions options_;
  std::shared_ptr<Tls> tls_;
};

}  // namespace brand
