#pragma once
// A local HTTPS server (Boost.Beast) inside the test process, on a free loopback port,
// serving fixed answers per path, with faults on request. Stopped and joined when it
// goes out of scope.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testpki.h"

class TestServer {
 public:
  enum class Fault {
    None,
    CutBody,  // announce the whole body, send cutAt bytes, drop the connection
    Hang,     // read the request and never answer
    Flood,    // send body as it is, then flood again and again until the client hangs up
  };

  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    Fault fault = Fault::None;
    size_t cutAt = 0;
    std::string flood;
  };

  struct Request {
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
  };

  // Serves with a certificate for 127.0.0.1 and localhost signed by ca.
  explicit TestServer(const TestCert& ca);
  // Serves with the given certificate and key.
  TestServer(const TestCert& ca, const TestCert& serverCert);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  static Reply ok(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
  }
  static Reply status(int code, std::string body) {
    Reply r;
    r.status = code;
    r.body = std::move(body);
    return r;
  }
  static Reply redirect(int code, std::string location) {
    Reply r;
    r.status = code;
    r.headers = {{"Location", std::move(location)}};
    return r;
  }
  static Reply cut(std::string body, size_t at) {
    Reply r;
    r.body = std::move(body);
    r.fault = Fault::CutBody;
    r.cutAt = at;
    return r;
  }
  // Raw bytes: head (status line and perhaps more), then piece without end.
  static Reply endless(std::string head, std::string piece) {
    Reply r;
    r.body = std::move(head);
    r.fault = Fault::Flood;
    r.flood = std::move(piece);
    return r;
  }
  static Reply hang() {
    Reply r;
    r.fault = Fault::Hang;
    return r;
  }

  // Paths not set answer 404.
  void set(const std::string& path, Reply reply);
  void set(const std::string& path, std::string body) { set(path, ok(std::move(body))); }

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path) const;
  // Every request received so far.
  std::vector<Request> requests() const;
  // The bytes a flood on path sent before the client hung up (or the flood reached
  // kFloodCap); empty while it runs or before it began.
  std::optional<size_t> flooded(const std::string& path) const;
  // A flood stops here, so that a client without limits fails a test instead of hanging it.
  static constexpr size_t kFloodCap = 32u << 20;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};
