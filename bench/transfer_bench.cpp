// Throughput of the transfer path against the bare TLS ceiling on loopback.
//   transfer_bench [GiB] [rounds] [node|small]   (default 2 GiB, 3 rounds; "node": only
//   the large file node to node, "small": only the small files; both for a profiler)
// Prints MB/s of one large file sent node to node, the same bytes through a bare
// TLS 1.3 connection with the same contexts and chunk size, their ratio, files per
// second for 2000 files of 4 KiB in one offer (each the median of the rounds), and
// the resident memory that receiving the large file added.
// Run it inside a private network namespace: tools/netns-run.sh build/bench/transfer_bench

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/atomicfile.h"
#include "bench_node.h"
#include "core/node.h"
#include "core/tls.h"
#include "offline.h"
#include "support/net.h"
#include "support/tempdir.h"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench::Side, bench::sendAndWait, bench::statusKiB, bench::resetPeak, bench::median;

namespace {

// The same number of bytes through a bare TLS connection, written and read in
// chunks of the upload size; returns seconds. With source and target, the sender
// reads the bytes from a file and the receiver writes them to one, as a node must.
double bareTls(const core::Identity& server, const core::Identity& client, int64_t bytes,
               const std::string& source = "", const std::string& target = "") {
  asio::io_context io;
  auto sctx = core::serverTlsContext(server);
  auto cctx = core::clientTlsContext(client);
  asio::ip::tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto ep = acc.local_endpoint();
  double seconds = 0;
  std::thread receiver([&] {
    asio::io_context rio;
    asio::ssl::stream<asio::ip::tcp::socket> s(rio, *sctx);
    acc.accept(s.lowest_layer());
    s.handshake(asio::ssl::stream_base::server);
    std::vector<char> buf(256 * 1024);
    int out = target.empty() ? -1 : ::open(target.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    int64_t got = 0;
    boost::system::error_code ec;
    while (got < bytes && !ec) {
      size_t n =
          asio::read(s, asio::buffer(buf.data(), static_cast<size_t>(std::min<int64_t>(bytes - got, buf.size()))), ec);
      if (out >= 0 && ::write(out, buf.data(), n) != static_cast<ssize_t>(n)) break;
      got += static_cast<int64_t>(n);
    }
    if (out >= 0) ::close(out);
  });
  asio::ssl::stream<asio::ip::tcp::socket> c(io, *cctx);
  core::PinCheck pin;
  core::installPinCheck(c.native_handle(), pin);
  c.lowest_layer().connect(ep);
  c.handshake(asio::ssl::stream_base::client);
  std::vector<char> chunk(256 * 1024, 'x');
  int in = source.empty() ? -1 : ::open(source.c_str(), O_RDONLY);
  auto start = Clock::now();
  for (int64_t left = bytes; left > 0;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(left, chunk.size()));
    if (in >= 0 && ::read(in, chunk.data(), n) != static_cast<ssize_t>(n)) break;
    asio::write(c, asio::buffer(chunk.data(), n));
    left -= static_cast<int64_t>(n);
  }
  if (in >= 0) ::close(in);
  receiver.join();
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  bench::stayOffTheNetwork(argc, argv);
  const double gib = argc > 1 ? std::atof(argv[1]) : 2.0;
  const int64_t bytes = static_cast<int64_t>(gib * (1LL << 30));
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const bool nodeOnly = argc > 3 && std::string_view(argv[3]) == "node";
  const bool smallOnly = argc > 3 && std::string_view(argv[3]) == "small";
  Side a("A", true), b("B", true);  // as the program: parts are kept, large files hashed as written
  if (!b.node->Start()) {
    std::fprintf(stderr, "B did not start\n");
    return 1;
  }

  // One large sparse file: reading it costs no disk time, so the figure is the path's.
  TempDir src;
  const std::string big = src / "gross.bin";
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  if (fd < 0 || ::ftruncate(fd, bytes) != 0) return 1;
  ::close(fd);
  {
    // Read once, so that no round pays for bringing it into the page cache.
    std::vector<char> chunk(1 << 20);
    int in = ::open(big.c_str(), O_RDONLY);
    while (in >= 0 && ::read(in, chunk.data(), chunk.size()) > 0) {
    }
    if (in >= 0) ::close(in);
  }
  auto [bigFile, err] = core::StatFiles({big});
  std::vector<double> node, tls, fileTls, smallRuns;
  long addedKiB = 0;
  for (int r = 0; r < rounds && !smallOnly; ++r) {
    const long before = statusKiB("VmRSS");
    resetPeak();
    node.push_back(sendAndWait(a, b, bigFile));
    addedKiB = std::max(addedKiB, statusKiB("VmHWM") - before);
    std::filesystem::remove_all(b.dir / "in");
    ::sync();
    if (nodeOnly) {
      std::printf("large file: %.2f s\n", node.back());
      continue;
    }

    tls.push_back(bareTls(b.identity, a.identity, bytes));
    std::filesystem::create_directories(b.dir / "in");
    fileTls.push_back(bareTls(b.identity, a.identity, bytes, big, b.dir / "in/copy.bin"));
    std::filesystem::remove_all(b.dir / "in");
    ::sync();
  }

  if (nodeOnly) return 0;
  std::vector<std::string> paths;
  const std::string content(4096, 'k');
  for (int i = 0; i < 2000; ++i) {
    paths.push_back(src / ("klein-" + std::to_string(i)));
    (void)base::writeFileAtomic(paths.back(), content, 0644);
  }
  auto [small, err2] = core::StatFiles(paths);
  // Each round's files are put aside and removed only after the last round: removing
  // 2000 files just before the next round made ext4 search its inode table for recently
  // freed inodes on every create (a fifth of the profile), which is the bench's own cost.
  for (int r = 0; r < rounds; ++r) {
    smallRuns.push_back(sendAndWait(a, b, small));
    std::filesystem::rename(b.dir / "in", b.dir / ("in-" + std::to_string(r)));
    if (smallOnly) std::printf("small files: %.0f files/s\n", 2000 / smallRuns.back());
  }
  for (int r = 0; r < rounds; ++r) std::filesystem::remove_all(b.dir / ("in-" + std::to_string(r)));
  if (smallOnly) return 0;
  const double nodeSeconds = median(node), tlsSeconds = median(tls), fileTlsSeconds = median(fileTls),
               smallSeconds = median(smallRuns);

  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("large file:   %.0f MB in %.2f s = %.0f MB/s\n", mb, nodeSeconds, mb / nodeSeconds);
  std::printf("bare TLS 1.3: %.0f MB in %.2f s = %.0f MB/s\n", mb, tlsSeconds, mb / tlsSeconds);
  std::printf("ratio:        %.0f%% of the ceiling\n", 100.0 * tlsSeconds / nodeSeconds);
  std::printf("bare TLS 1.3 reading and writing files: %.0f MB/s; the node reaches %.0f%% of it\n", mb / fileTlsSeconds,
              100.0 * fileTlsSeconds / nodeSeconds);
  std::printf("small files:  2000 x 4 KiB in %.2f s = %.0f files/s\n", smallSeconds, 2000 / smallSeconds);
  std::printf("memory:       receiving the large file added %.1f MiB of resident memory (both nodes)\n",
              static_cast<double>(addedKiB) / 1024.0);
  std::printf("(medians of %d rounds)\n", rounds);
  return 0;
}
