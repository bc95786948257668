// The interface list on Linux, from getifaddrs of the calling thread's network namespace.

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "core/lan.h"

namespace core {

namespace {

std::vector<uint8_t> bytesOf(const sockaddr* sa) {
  if (sa == nullptr) return {};
  if (sa->sa_family == AF_INET) {
    const auto* p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    // The address is stored in network byte order, so the first byte is the first octet, as IPv4
    // expects.
    return {p, p + 4};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    return {p, p + 16};
  }
  return {};
}

// An IPv4 label such as "eth0:1" names an address of "eth0".
unsigned indexOf(const char* name) {
  // if_nametoindex returns 0 when no interface has that name; only then is the part before the
  // colon tried.
  unsigned idx = if_nametoindex(name);
  if (idx != 0) return idx;
  std::string base(name);
  auto colon = base.find(':');
  if (colon == std::string::npos) return 0;
  return if_nametoindex(base.substr(0, colon).c_str());
}

}  // namespace

std::vector<NetInterface> systemInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::vector<NetInterface> out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr) continue;
    int idx = static_cast<int>(indexOf(it->ifa_name));
    // getifaddrs gives one entry per address, so entries of the same interface are gathered here.
    // Without an index the name decides; otherwise all interfaces with index 0 would fall into
    // one.
    auto pos = std::find_if(out.begin(), out.end(),
                            [&](const NetInterface& i) { return idx != 0 ? i.Index == idx : i.Name == it->ifa_name; });
    if (pos == out.end()) {
      NetInterface ni;
      ni.Index = idx;
      ni.Name = it->ifa_name;
      ni.Up = (it->ifa_flags & IFF_UP) != 0;
      ni.Loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
      ni.Multicast = (it->ifa_flags & IFF_MULTICAST) != 0;
      out.push_back(std::move(ni));
      // push_back may have moved the vector's storage, so the iterator has to be taken anew.
      pos = out.end() - 1;
    }
    // An interface without an address stays in the list, with its flags and no Addrs.
    if (it->ifa_addr == nullptr) continue;
    int fam = it->ifa_addr->sa_family;
    // Other families, such as the link-layer entries of Linux, add no address but have already
    // registered their interface above.
    if (fam != AF_INET && fam != AF_INET6) continue;
    InterfaceAddr a;
    a.IP = bytesOf(it->ifa_addr);
    a.WithMask = it->ifa_netmask != nullptr;
    if (a.WithMask) a.Mask = bytesOf(it->ifa_netmask);
    pos->Addrs.push_back(std::move(a));
  }
  // Names and addresses were copied into out, so nothing refers to the list any more.
  freeifaddrs(list);
  std::stable_sort(out.begin(), out.end(),
                   [](const NetInterface& a, const NetInterface& b) { return a.Index < b.Index; });
  return out;
}

}  // namespace core
