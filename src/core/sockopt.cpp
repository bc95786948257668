#include "core/sockopt.h"

#include "core/sockopt_system.h"

namespace core {

void tuneConnection(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds userTimeout) {
  using boost::asio::ip::tcp;
  boost::system::error_code ignored;  // a connection without them still works
  socket.set_option(tcp::socket::keep_alive(true), ignored);
  (void)setKeepAliveTiming(static_cast<std::uintptr_t>(socket.native_handle()), 30);
  (void)setUserTimeout(static_cast<std::uintptr_t>(socket.native_handle()), userTimeout);
  // Requests send header and body in separate writes; Nagle's algorithm would hold the
  // second back until the first is acknowledged (a delayed ACK: ~40 ms). Replies are
  // small and written in one piece: no reason to wait for more either.
  socket.set_option(tcp::no_delay(true), ignored);
}

}  // namespace core
