#pragma once
// Collects the trace lines written while it lives (the trace is on meanwhile).

#include <mutex>
#include <string>

#include "base/trace.h"

class TraceLines {
 public:
  TraceLines() {
    base::setTraceSink([this](const std::string& line) {
      std::lock_guard lk(mu_);
      lines_ += line;
    });
  }
  ~TraceLines() { base::setTraceSink({}); }
  TraceLines(const TraceLines&) = delete;
  TraceLines& operator=(const TraceLines&) = delete;

  std::string text() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // How often what stands in the lines so far.
  size_t count(const std::string& what) {
    const std::string t = text();
    size_t n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + what.size())) ++n;
    return n;
  }

 private:
  std::mutex mu_;  // guards lines_
  std::string lines_;
};
