/*
 * Writes trace lines through one process-wide sink, made on first use, which holds the start time,
 * the environment's answer and an optional replacement for standard error.
 */
#include "base/trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace base {

namespace {

struct Sink {
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  const bool wanted = traceWanted(std::getenv("TARNWICK_TRACE"));
  std::atomic<bool> redirected{false};
  std::mutex mu;  // guards to
  std::function<void(const std::string&)> to;
};

Sink& sink() {
  static Sink s;
  return s;
}

}  // namespace

bool traceWanted(const char* value) { return value != nullptr && *value != '\0' && std::string_view(value) != "0"; }

bool tracing() {
  Sink& s = sink();
  return s.wanted || s.redirected.load(std::memory_order_relaxed);
}

void traceLine(std::string_view area, std::string_view text) {
  Sink& s = sink();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.start).count();
  std::string line = fmt::format("Tarnwick trace {:.3f} {}: {}\n", seconds, area, text);
  // Held while s.to runs, so that function must not trace or call setTraceSink itself: the mutex
  // is not recursive.
  std::lock_guard lk(s.mu);
  if (s.to) {
    s.to(line);
    return;
  }
  // One write per line, so lines from several threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void setTraceSink(std::function<void(const std::string& line)> to) {
  Sink& s = sink();
  std::lock_guard lk(s.mu);
  // Taken before the move below empties the argument. An empty function gives false, and tracing()
  // then follows the environment again.
  s.redirected = static_cast<bool>(to);
  s.to = std::move(to);
}

}  // namespace base
