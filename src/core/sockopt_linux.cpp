#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "core/sockopt_system.h"

namespace core {

bool setKeepAliveTiming(std::uintptr_t socket, int seconds) {
  const int fd = static_cast<int>(socket);
  const bool idle = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds) == 0;
  const bool interval = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds) == 0;
  return idle && interval;
}

}  // namespace core
