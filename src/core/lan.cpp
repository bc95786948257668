/*
 * Turns the system's interface list into IPv4 networks, broadcast targets and display text. The
 * overloads without a list fetch it through systemInterfaces() and pass it on, so the logic here
 * depends only on its arguments. LocalIPv4Nets does the filtering, and both broadcastAddrs and
 * LANAddresses build on its result.
 */
#include "core/lan.h"

#include <algorithm>

namespace core {

namespace {

bool isPrivate(const IPv4& ip) {
  // The middle range is 172.16 to 172.31: 31 & 0xF0 gives 16 and matches, 32 & 0xF0 gives 32 and
  // does not.
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

}  // namespace

bool toIPv4(const std::vector<uint8_t>& ip, IPv4& out) {
  if (ip.size() == 4) {
    std::copy(ip.begin(), ip.end(), out.begin());
    return true;
  }
  // The mapped form is ten zero bytes, then FF FF, then the four IPv4 bytes; any other 16-byte
  // address is plain IPv6.
  if (ip.size() == 16 && std::all_of(ip.begin(), ip.begin() + 10, [](uint8_t b) { return b == 0; }) && ip[10] == 0xFF &&
      ip[11] == 0xFF) {
    std::copy(ip.begin() + 12, ip.end(), out.begin());
    return true;
  }
  return false;
}

std::vector<uint8_t> maskOfPrefix(size_t bytes, unsigned prefixLength) {
  std::vector<uint8_t> mask(bytes, 0);
  for (size_t i = 0; i < bytes; ++i) {
    // The comparison keeps the unsigned subtraction from wrapping once the prefix is used up. A
    // prefix of 20 leaves 20, 12, 4 and 0 bits for the four bytes, which gives FF FF F0 00; for 4
    // bits, 0xFF00 >> 4 is 0xFF0, and the cast keeps F0.
    const unsigned bits = prefixLength > 8 * i ? prefixLength - 8 * i : 0;
    mask[i] = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF00 >> bits);
  }
  return mask;
}

std::string ipv4Text(const IPv4& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

bool hasIPv4(const std::vector<InterfaceAddr>& addrs) {
  IPv4 v4;
  return std::any_of(addrs.begin(), addrs.end(),
                     [&](const InterfaceAddr& a) { return a.WithMask && toIPv4(a.IP, v4); });
}

std::vector<NetInterface> multicastInterfaces(const std::vector<NetInterface>& ifs) {
  std::vector<NetInterface> out;
  for (const auto& i : ifs) {
    if (i.Up && !i.Loopback && i.Multicast && hasIPv4(i.Addrs)) out.push_back(i);
  }
  return out;
}

std::vector<IPv4Net> LocalIPv4Nets(const std::vector<NetInterface>& ifs) {
  std::vector<IPv4Net> out;
  for (const auto& i : ifs) {
    if (!i.Up || i.Loopback) continue;
    for (const auto& a : i.Addrs) {
      IPv4Net n;
      if (!a.WithMask || a.Mask.size() != 4 || !toIPv4(a.IP, n.IP)) continue;
      std::copy(a.Mask.begin(), a.Mask.end(), n.Mask.begin());
      out.push_back(n);
    }
  }
  return out;
}

std::vector<IPv4> broadcastAddrs(const std::vector<NetInterface>& ifs) {
  std::vector<IPv4> out;
  for (const auto& n : LocalIPv4Nets(ifs)) {
    IPv4 b;
    for (size_t k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(n.IP[k] | static_cast<uint8_t>(~n.Mask[k]));
    out.push_back(b);
  }
  return out;
}

std::vector<std::string> LANAddresses(size_t max, const std::vector<NetInterface>& ifs) {
  std::vector<IPv4Net> nets = LocalIPv4Nets(ifs);
  // Stable, so the interface order holds within the private group and within the rest.
  std::stable_partition(nets.begin(), nets.end(), [](const IPv4Net& n) { return isPrivate(n.IP); });
  std::vector<std::string> out;
  for (const auto& n : nets) {
    // Tested before the append, so the mark appears only when a further address exists: with max
    // 2, two addresses give two entries and three give two plus the mark.
    if (out.size() == max) {
      out.push_back("\u2026");
      break;
    }
    out.push_back(ipv4Text(n.IP));
  }
  return out;
}

std::vector<NetInterface> multicastInterfaces() { return multicastInterfaces(systemInterfaces()); }
std::vector<IPv4Net> LocalIPv4Nets() { return LocalIPv4Nets(systemInterfaces()); }
std::vector<IPv4> broadcastAddrs() { return broadcastAddrs(systemInterfaces()); }
std::vector<std::string> LANAddresses(size_t max) { return LANAddresses(max, systemInterfaces()); }

}  // namespace core
