#pragma once
// A plain UDP socket for tests that talk to discovery from outside.

#include <chrono>
#include <optional>
#include <string>

#include "support/sockets.h"

struct Datagram {
  std::string data;
  std::string from;  // dotted IPv4
  int fromPort = 0;
};

class UdpSocket {
 public:
  // Bound to addr:port (port 0 picks a free one); valid() tells whether that worked.
  explicit UdpSocket(const std::string& addr = "127.0.0.1", int port = 0) {
    fd_ = newSocket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return;
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      closeSocket(fd_);
      fd_ = -1;
      return;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpSocket() {
    if (fd_ >= 0) closeSocket(fd_);
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool valid() const { return fd_ >= 0; }
  int port() const { return port_; }
  int fd() const { return fd_; }

  bool sendTo(const std::string& data, const std::string& addr, int port) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(data.size());
  }

  // The next datagram within the time limit; a zero limit only looks at what is queued.
  std::optional<Datagram> receive(std::chrono::milliseconds limit) const {
    pollfd p{static_cast<decltype(pollfd::fd)>(fd_), POLLIN, 0};
    if (pollSockets(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    std::string buf(70000, '\0');
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), kDontWait, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return Datagram{buf, text, ntohs(a.sin_port)};
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A UDP port on all addresses that was free a moment ago.
inline int freeUdpPort() {
  UdpSocket s("0.0.0.0", 0);
  return s.port();
}
