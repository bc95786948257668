// Multicast controls on Linux: ip_mreqn names the interface by its index, where the
// older ip_mreq names it by an address that two interfaces may share.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/discovery.h"

namespace core {

namespace {

boost::system::error_code setMreqn(boost::asio::ip::udp::socket& s, int option, int ifindex, bool withGroup) {
  ip_mreqn m{};
  if (withGroup) ::inet_pton(AF_INET, kDiscoveryGroup, &m.imr_multiaddr);
  m.imr_address.s_addr = htonl(INADDR_ANY);
  m.imr_ifindex = ifindex;
  if (::setsockopt(s.native_handle(), IPPROTO_IP, option, &m, sizeof m) != 0) {
    return {errno, boost::system::system_category()};
  }
  return {};
}

}  // namespace

boost::system::error_code joinGroup(boost::asio::ip::udp::socket& s, int ifindex) {
  return setMreqn(s, IP_ADD_MEMBERSHIP, ifindex, true);
}

boost::system::error_code setMulticastInterface(boost::asio::ip::udp::socket& s, int ifindex) {
  return setMreqn(s, IP_MULTICAST_IF, ifindex, false);
}

}  // namespace core
