// A host with many addresses that opens plain TCP connections to a port and never
// begins a TLS handshake on them.
//
//   flood_peer HOST PORT PREFIX ADDRESSES PER_ADDRESS SECONDS
//
// Connects PER_ADDRESS times from each of PREFIX1 .. PREFIX<ADDRESSES> (PREFIX is
// "127.0.1.", say: all of 127.0.0.0/8 is loopback on Linux), prints "connected N"
// once the connections are made (or after 5 s), holds them SECONDS seconds and then
// prints "open N": those the other side has not closed meanwhile.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: flood_peer HOST PORT PREFIX ADDRESSES PER_ADDRESS SECONDS\n");
    return 2;
  }
  const char* host = argv[1];
  const int port = std::atoi(argv[2]);
  const std::string prefix = argv[3];
  const int addresses = std::atoi(argv[4]);
  const int perAddress = std::atoi(argv[5]);
  const int seconds = std::atoi(argv[6]);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host, &to.sin_addr) != 1) return 2;

  std::vector<pollfd> fds;
  for (int a = 1; a <= addresses; ++a) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, (prefix + std::to_string(a)).c_str(), &from.sin_addr) != 1) return 2;
    for (int i = 0; i < perAddress; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        std::perror("flood_peer: socket");
        return 1;
      }
      if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
          (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        continue;
      }
      fds.push_back({fd, POLLOUT, 0});
    }
  }

  // Connected: writable without an error.
  std::vector<bool> connected(fds.size(), false);
  size_t count = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (count < fds.size() && std::chrono::steady_clock::now() < until) {
    ::poll(fds.data(), fds.size(), 100);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (connected[i] || !(fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &err, &len);
      connected[i] = true;
      fds[i].events = 0;
      if (err == 0) ++count;
    }
  }
  std::printf("connected %zu\n", count);
  std::fflush(stdout);

  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  size_t open = 0;
  for (const pollfd& p : fds) {
    char c;
    const ssize_t n = ::recv(p.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
    ::close(p.fd);
  }
  std::printf("open %zu\n", open);
  return 0;
}
