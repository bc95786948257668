// Multicast controls on Windows: ip_mreq and IP_MULTICAST_IF take an interface index
// written as an address in 0.0.0.0/8 (network byte order), so two interfaces that
// share an address stay apart. A stack that takes only the address form gets the
// interface's first IPv4 address instead.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <optional>

#include "core/discovery.h"
#include "core/lan.h"

namespace core {

namespace {

boost::system::error_code lastError() { return {WSAGetLastError(), boost::system::system_category()}; }

// The interface's first IPv4 address in network byte order.
std::optional<ULONG> addressOf(int ifindex) {
  for (const auto& iface : systemInterfaces()) {
    if (iface.Index != ifindex) continue;
    for (const auto& a : iface.Addrs) {
      IPv4 ip;
      if (!toIPv4(a.IP, ip)) continue;
      ULONG n = 0;
      std::memcpy(&n, ip.data(), 4);
      return n;
    }
  }
  return std::nullopt;
}

bool setInterfaceOption(SOCKET s, int option, ULONG iface) {
  if (option == IP_ADD_MEMBERSHIP) {
    ip_mreq m{};
    inet_pton(AF_INET, kDiscoveryGroup, &m.imr_multiaddr);
    m.imr_interface.s_addr = iface;
    return setsockopt(s, IPPROTO_IP, option, reinterpret_cast<const char*>(&m), sizeof m) == 0;
  }
  return setsockopt(s, IPPROTO_IP, option, reinterpret_cast<const char*>(&iface), sizeof iface) == 0;
}

boost::system::error_code byIndex(boost::asio::ip::udp::socket& s, int option, int ifindex) {
  const SOCKET sock = s.native_handle();
  if (ifindex <= 0) {
    if (setInterfaceOption(sock, option, htonl(INADDR_ANY))) return {};
    return lastError();
  }
  if (setInterfaceOption(sock, option, htonl(static_cast<ULONG>(ifindex)))) return {};
  const auto err = lastError();
  if (auto addr = addressOf(ifindex); addr && setInterfaceOption(sock, option, *addr)) return {};
  return err;
}

}  // namespace

boost::system::error_code joinGroup(boost::asio::ip::udp::socket& s, int ifindex) {
  return byIndex(s, IP_ADD_MEMBERSHIP, ifindex);
}

boost::system::error_code setMulticastInterface(boost::asio::ip::udp::socket& s, int ifindex) {
  return byIndex(s, IP_MULTICAST_IF, ifindex);
}

}  // namespace core
