// The interface list on Windows, from GetAdaptersAddresses: every adapter with its
// unicast addresses, whose masks the system gives as prefix lengths.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h, which they need
#include <iphlpapi.h>

#include <algorithm>
#include <vector>

#include "base/wintext.h"
#include "core/lan.h"

namespace core {

namespace {

std::vector<uint8_t> bytesOf(const SOCKADDR* sa) {
  if (sa == nullptr) return {};
  if (sa->sa_family == AF_INET) {
    const auto* p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    return {p, p + 4};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    return {p, p + 16};
  }
  return {};
}

// The adapter list in one block; the system says how large it must be, and it may
// grow between two calls.
std::vector<unsigned char> adapterList() {
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  for (int attempt = 0; attempt < 4; ++attempt) {
    buf.resize(size);
    const ULONG rc =
        GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    if (rc == NO_ERROR) return buf;
    if (rc != ERROR_BUFFER_OVERFLOW) break;
  }
  return {};
}

}  // namespace

std::vector<NetInterface> systemInterfaces() {
  std::vector<unsigned char> buf = adapterList();
  std::vector<NetInterface> out;
  if (buf.empty()) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    NetInterface ni;
    // The IPv4 index is what the multicast options take; an adapter without IPv4 has none.
    ni.Index = static_cast<int>(a->IfIndex != 0 ? a->IfIndex : a->Ipv6IfIndex);
    ni.Name = a->FriendlyName != nullptr ? base::narrow(a->FriendlyName) : std::string(a->AdapterName);
    ni.Up = a->OperStatus == IfOperStatusUp;
    ni.Loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    ni.Multicast = (a->Flags & IP_ADAPTER_NO_MULTICAST) == 0;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      InterfaceAddr addr;
      addr.IP = bytesOf(u->Address.lpSockaddr);
      if (addr.IP.empty()) continue;
      addr.Mask = maskOfPrefix(addr.IP.size(), u->OnLinkPrefixLength);
      ni.Addrs.push_back(std::move(addr));
    }
    out.push_back(std::move(ni));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const NetInterface& a, const NetInterface& b) { return a.Index < b.Index; });
  return out;
}

}  // namespace core
