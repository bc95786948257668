#pragma once
// A connection in memory for the server's request code (core/request.h): hands out its
// input in pieces of a given size, then end of stream, and keeps what is written to it.
// Completions are posted to its executor, never run inside the initiating call.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

namespace support {

struct MemoryStream {
  using executor_type = boost::asio::any_io_executor;
  executor_type ex;
  std::string_view data;
  size_t piece = 1;
  size_t pos = 0;
  bool closed = false;
  std::string written;

  executor_type get_executor() { return ex; }
  void expiresAfter(std::chrono::steady_clock::duration) {}
  void expiresNever() {}
  void close() { closed = true; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return operate(std::forward<Token>(token), [&](boost::system::error_code& ec) -> size_t {
      if (pos == data.size()) {
        ec = boost::asio::error::eof;
        return 0;
      }
      const size_t n =
          boost::asio::buffer_copy(buffers, boost::asio::buffer(data.data() + pos, std::min(piece, data.size() - pos)));
      pos += n;
      return n;
    });
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return operate(std::forward<Token>(token), [&](boost::system::error_code&) {
      size_t n = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
        const boost::asio::const_buffer b(*it);
        written.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      return n;
    });
  }

 private:
  // Runs op unless the stream is closed, and completes with what it did.
  template <class Token, class Op>
  auto operate(Token&& token, Op op) {
    boost::system::error_code ec;
    size_t n = 0;
    if (closed) {
      ec = boost::asio::error::bad_descriptor;
    } else {
      n = op(ec);
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this, ec, n](auto handler) { boost::asio::post(ex, [h = std::move(handler), ec, n]() mutable { h(ec, n); }); },
        token);
  }
};

}  // namespace support
