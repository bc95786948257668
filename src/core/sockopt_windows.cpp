// Windows sets both keep-alive times (in milliseconds) with one control call, which
// also turns keep-alive on; every bound port is ours alone.
#include <winsock2.h>
// after winsock2.h, which it needs
#include <mstcpip.h>

#include "core/sockopt.h"
#include "core/sockopt_system.h"

// ws2ipdef.h of the Windows SDK has them; mingw-w64's does not.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif
#ifndef TCP_MAXRTMS
#define TCP_MAXRTMS 133
#endif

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

// The retransmission limit in milliseconds (Windows 10 on), else in whole seconds.
bool setUserTimeout(std::uintptr_t socket, std::chrono::milliseconds limit) {
  const SOCKET s = static_cast<SOCKET>(socket);
  const DWORD ms = static_cast<DWORD>(limit.count());
  if (setsockopt(s, IPPROTO_TCP, TCP_MAXRTMS, reinterpret_cast<const char*>(&ms), sizeof ms) == 0) return true;
  const DWORD seconds = (ms + 999) / 1000;
  return setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&seconds), sizeof seconds) == 0;
}

namespace {

// SO_EXCLUSIVEADDRUSE: no other socket may bind the address, not even one that asks
// for address reuse (which Windows would otherwise grant, splitting the traffic).
void exclusive(SOCKET s, boost::system::error_code& ec) {
  BOOL on = TRUE;
  if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    ec.assign(WSAGetLastError(), boost::system::system_category());
    return;
  }
  ec.clear();
}

}  // namespace

void prepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  exclusive(acceptor.native_handle(), ec);
}

void prepareListener(boost::asio::ip::udp::socket& socket, boost::system::error_code& ec) {
  exclusive(socket.native_handle(), ec);
}

// Winsock refuses SO_RCVLOWAT; a read wakes for every arrival.
bool setReceiveLowWater(boost::asio::ip::tcp::socket& /*socket*/, int /*bytes*/) { return false; }

// Handles are limited by memory only; the figure keeps the connection cap at its maximum.
int descriptorLimit() { return 1 << 14; }

void raiseDescriptorLimit() {}

}  // namespace core
