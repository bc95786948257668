// Windows sets both keep-alive times (in milliseconds) with one control call, which
// also turns keep-alive on.
#include <winsock2.h>
// after winsock2.h, which it needs
#include <mstcpip.h>

#include "core/sockopt_system.h"

namespace core {

bool setKeepAliveTiming(std::uintptr_t socket, int seconds) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(seconds) * 1000;
  values.keepaliveinterval = static_cast<ULONG>(seconds) * 1000;
  DWORD returned = 0;
  return WSAIoctl(static_cast<SOCKET>(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                  nullptr, nullptr) == 0;
}

}  // namespace core
