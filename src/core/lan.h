#pragma once
// Local IPv4 networks: where discovery datagrams go and which addresses the
// status line shows. Every function without an interface list reads the
// system's list afresh, so a network that comes up later is used at once.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace core {

using IPv4 = std::array<uint8_t, 4>;

// One address of an interface as the system reports it. Only an address with a
// network mask counts; IP is 4 bytes, or 16 bytes for IPv6 and the IPv4-mapped form.
struct InterfaceAddr {
  std::vector<uint8_t> IP;
  std::vector<uint8_t> Mask;
  bool WithMask = true;
};

struct NetInterface {
  int Index = 0;
  std::string Name;
  bool Up = false;
  bool Loopback = false;
  bool Multicast = false;
  std::vector<InterfaceAddr> Addrs;
};

struct IPv4Net {
  IPv4 IP{};
  IPv4 Mask{};
};

// The system's interfaces in index order; empty when they cannot be read
// (lan_linux.cpp, lan_windows.cpp).
std::vector<NetInterface> systemInterfaces();

// A network mask of bytes bytes (4 or 16) with the first prefixLength bits set, as the
// systems that report a prefix length instead of a mask need it.
std::vector<uint8_t> maskOfPrefix(size_t bytes, unsigned prefixLength);

// The IPv4 address of a 4-byte or IPv4-mapped 16-byte address, else nothing.
bool toIPv4(const std::vector<uint8_t>& ip, IPv4& out);
std::string ipv4Text(const IPv4& ip);

bool hasIPv4(const std::vector<InterfaceAddr>& addrs);

// Up, not loopback, multicast-capable, with an IPv4 address; in the list's order.
std::vector<NetInterface> multicastInterfaces(const std::vector<NetInterface>& ifs);
std::vector<NetInterface> multicastInterfaces();

// Every IPv4 address with a 4-byte mask of every up, non-loopback interface.
std::vector<IPv4Net> LocalIPv4Nets(const std::vector<NetInterface>& ifs);
std::vector<IPv4Net> LocalIPv4Nets();

// The directed broadcast address of each local network, repeats kept.
std::vector<IPv4> broadcastAddrs(const std::vector<NetInterface>& ifs);
std::vector<IPv4> broadcastAddrs();

// Local addresses as dotted text, private ones first; longer than max means the
// first max entries and "…".
std::vector<std::string> LANAddresses(size_t max, const std::vector<NetInterface>& ifs);
std::vector<std::string> LANAddresses(size_t max);

}  // namespace core
