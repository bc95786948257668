#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "core/sockopt.h"
#include "core/sockopt_system.h"

namespace core {

bool setKeepAliveTiming(std::uintptr_t socket, int seconds) {
  const int fd = static_cast<int>(socket);
  const bool idle = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds) == 0;
  const bool interval = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds) == 0;
  return idle && interval;
}

bool setUserTimeout(std::uintptr_t socket, std::chrono::milliseconds limit) {
  // With keep-alive on, the same limit also ends a connection whose probes go unanswered.
  const unsigned int ms = static_cast<unsigned int>(limit.count());
  return ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms) == 0;
}

bool setReceiveLowWater(boost::asio::ip::tcp::socket& socket, int bytes) {
  return ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0;
}

void prepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

// A second binder of the discovery port is refused by default; nothing to add.
void prepareListener(boost::asio::ip::udp::socket& /*socket*/, boost::system::error_code& ec) { ec.clear(); }

int descriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<int>(std::min<rlim_t>(r.rlim_cur, 1 << 20));
}

void raiseDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);  // the old limit stays if this fails
}

}  // namespace core
