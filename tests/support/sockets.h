#pragma once
// BSD sockets under one spelling on Linux and Windows, for the tests' small helpers.
// Socket handles are kept in an int on both (Windows' fit in 32 bits; -1 is invalid).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

using ssize_t = long long;

inline int closeSocket(int fd) { return ::closesocket(static_cast<SOCKET>(fd)); }
inline ssize_t readSocket(int fd, char* buf, size_t n) {
  return ::recv(static_cast<SOCKET>(fd), buf, static_cast<int>(n), 0);
}
inline int pollSockets(pollfd* p, unsigned long n, int ms) { return ::WSAPoll(p, n, ms); }
inline int newSocket(int family, int type, int protocol) {
  const SOCKET s = ::socket(family, type, protocol);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
constexpr int kDontWait = 0;  // the socket was polled readable just before
// Windows wants Winsock started before the first socket.
inline const bool kWinsockStarted = [] {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

inline int closeSocket(int fd) { return ::close(fd); }
inline ssize_t readSocket(int fd, char* buf, size_t n) { return ::read(fd, buf, n); }
inline int pollSockets(pollfd* p, nfds_t n, int ms) { return ::poll(p, n, ms); }
inline int newSocket(int family, int type, int protocol) { return ::socket(family, type, protocol); }
constexpr int kDontWait = MSG_DONTWAIT;
#endif
