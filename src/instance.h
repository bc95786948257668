#pragma once
// Program start: the port and data-folder environment rules, absolute paths, and
// the single-instance hand-over on 127.0.0.1 at port + 1.

#include <boost/json/stream_parser.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "application.h"

inline constexpr int kDefaultPort = 53390;

// "TARNWICK_PORT": a decimal integer with optional sign from 1 to 65534, else 53390.
int portFromEnv(const char* value);

// Every argument made absolute and lexically cleaned; ones that cannot be are dropped.
std::vector<std::string> absolutePaths(const std::vector<std::string>& args);

struct HandOverLimits {
  std::chrono::milliseconds connect{400};
  std::chrono::milliseconds exchange{3000};
};

// Hands the paths to a copy listening at 127.0.0.1:instancePort. True only when it
// answered exactly "ok\n" within the limits.
bool handOver(const std::vector<std::string>& paths, int instancePort, HandOverLimits limits = {});

inline constexpr size_t kMaxHandOverBytes = 8 << 20;  // far above any real list of paths

// One hand-over message as its bytes arrive: a single JSON value, a list of paths or null,
// of at most kMaxHandOverBytes. Linux paths are bytes, so invalid UTF-8 is let through.
class HandOverReader {
 public:
  enum class State { More, Done, Bad };
  HandOverReader();
  // The next bytes; end says the sender closed its side after them.
  State feed(std::string_view bytes, bool end);
  // The paths, once feed said Done.
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  boost::json::stream_parser parser_;
  size_t total_ = 0;
  std::vector<std::string> paths_;
};

// The hand-over listener; closes and joins its tasks when destroyed.
class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
};

// Listens on 127.0.0.1:instancePort and calls app.AddFiles for every hand-over.
// Returns nothing when the port cannot be opened (then this copy takes no hand-overs).
std::unique_ptr<InstanceListener> listenInstance(Application& app, int instancePort,
                                                 std::chrono::milliseconds exchange = std::chrono::seconds(3));

// Prints "Tarnwick: <error>" on standard error and ends the process with status 1. A
// Windows program without standard error (started from Explorer) shows a message box.
[[noreturn]] void fail(const base::Error& err);
