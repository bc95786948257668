#pragma once
// A trace of errors the program drops on purpose (a failed handshake, a request that
// ends without a word, a datagram that is not one of ours): lines on standard error,
// written only when the environment variable TARNWICK_TRACE asks for them, so that an
// ordinary run stays quiet. Traced lines never carry keys, tokens, PINs, session ids or
// file contents: addresses, fingerprints and error texts only.
//
//   base::trace("server", "handshake with {} failed: {}", host, ec.message());

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace base {

// Whether a value of TARNWICK_TRACE asks for the trace: anything but unset, "" and "0".
bool traceWanted(const char* value);

// Whether lines are written; read from the environment once.
bool tracing();

// Writes "Tarnwick trace <seconds since start> <area>: <text>" as one line.
void traceLine(std::string_view area, std::string_view text);

// Formats only when the trace is on.
template <typename... Args>
void trace(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
  if (tracing()) traceLine(area, fmt::format(format, std::forward<Args>(args)...));
}

// Tests: the trace is on and its lines go to `to` until an empty function puts it back.
void setTraceSink(std::function<void(const std::string& line)> to);

}  // namespace base
