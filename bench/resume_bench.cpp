// What resuming costs against a full send: one large file node to node, sent whole,
// then broken at a fraction of it and sent again.
//   resume_bench [GiB] [fraction] [Mbit/s]   (default 4 GiB, 0.9, loopback)
// With a rate, the two nodes run on two hosts of their own (network namespaces, needs
// root) joined by a link that carries that much out of the sender.
// Prints the seconds of the full send, of the resumed one (offer, both sides hashing
// what is there, the rest), their ratio, and SHA-256 in memory, from which the ratio
// on a slower link follows.
// Run it inside a private network namespace: tools/netns-run.sh build/bench/resume_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "base/file.h"
#include "bench_node.h"
#include "core/digest.h"
#include "offline.h"
#include "support/netns.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using bench::Side;

core::Transfer ended(core::Node& n, const std::string& id) {
  for (;;) {
    std::this_thread::sleep_for(20ms);
    for (auto& r : n.Transfers())
      if (r.ID == id && !r.Active()) return r;
  }
}

double seconds(const core::Transfer& t) { return std::chrono::duration<double>(t.Finished - t.Started).count(); }

}  // namespace

int main(int argc, char** argv) {
  bench::stayOffTheNetwork(argc, argv);
  const double gib = argc > 1 ? std::atof(argv[1]) : 4;
  const double fraction = argc > 2 ? std::atof(argv[2]) : 0.9;
  const int mbit = argc > 3 ? std::atoi(argv[3]) : 0;
  const auto size = static_cast<int64_t>(gib * (1 << 30));
  std::unique_ptr<netns::Lab> lab;
  std::unique_ptr<Side> sa, sb;
  if (mbit > 0) {
    lab = std::make_unique<netns::Lab>(2);
    if (!lab->ok()) return std::fprintf(stderr, "no lab: %s\n", lab->error().c_str()), 1;
    const std::string tc = "tc -n " + lab->host(0) + " qdisc add dev eth0 root tbf rate " + std::to_string(mbit) +
                           "mbit burst 256kb latency 20ms";
    if (netns::shell(tc) != 0) return std::fprintf(stderr, "no tc\n"), 1;
    netns::runIn(lab->host(0), [&] { sa = std::make_unique<Side>("A", true); });
    netns::runIn(lab->host(1), [&] { sb = std::make_unique<Side>("B", true, lab->hostAddr(1)); });
  } else {
    sa = std::make_unique<Side>("A", true);
    sb = std::make_unique<Side>("B", true);
  }
  Side& a = *sa;
  Side& b = *sb;
  bool started = false;
  if (lab)
    netns::runIn(lab->host(1), [&] { started = b.node->Start().has_value(); });
  else
    started = b.node->Start().has_value();
  if (!started) return 1;
  TempDir files;
  const std::string path = files / "gross.bin";
  {
    auto out = base::File::create(path, 0644);
    std::mt19937_64 gen(1);
    std::vector<uint64_t> block((8 << 20) / 8);
    for (int64_t left = size; left > 0;) {
      for (auto& v : block) v = gen();
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size() * 8)));
      if (!out || !out->write(block.data(), n)) return 1;
      left -= static_cast<int64_t>(n);
    }
    if (!out->close()) return 1;
    out->keep();
  }
  auto [local, skipped] = core::StatFiles({path});

  const auto full = ended(*a.node, a.node->Send(local, "", b.peer()).ID);
  if (full.State != core::State::Done) return std::fprintf(stderr, "full send: %s\n", full.Error.c_str()), 1;
  std::filesystem::remove(b.dir / "in/gross.bin");

  // Broken at the fraction: the sender cancels once the receiver has that much.
  const auto broken = a.node->Send(local, "", b.peer());
  for (bool cut = false; !cut;) {
    for (auto& r : b.node->Transfers())
      if (r.Incoming && r.Active() && r.Done >= static_cast<int64_t>(fraction * static_cast<double>(size))) cut = true;
    if (!cut) std::this_thread::sleep_for(1ms);
  }
  a.node->Cancel(broken.ID);
  int64_t kept = 0;
  while (kept == 0) {
    std::this_thread::sleep_for(20ms);
    auto parts = b.node->Kept();
    if (parts.size() == 1 && !parts[0].InUse) kept = parts[0].Bytes;
  }

  const auto resumed = ended(*a.node, a.node->Send(local, "", b.peer()).ID);
  if (resumed.State != core::State::Done) return std::fprintf(stderr, "resumed: %s\n", resumed.Error.c_str()), 1;

  std::vector<char> mem(1 << 30, 'x');
  const auto h0 = Clock::now();
  core::Sha256 sha;
  sha.update(mem.data(), mem.size());
  (void)sha.hex();
  const double hashRate = 1024.0 / std::chrono::duration<double>(Clock::now() - h0).count();

  if (mbit > 0) std::printf("link %d Mbit/s between two namespaces\n", mbit);
  std::printf("file %.2f GiB, kept %.1f %% (%lld bytes), resumed %lld bytes\n", gib,
              100.0 * static_cast<double>(kept) / static_cast<double>(size), static_cast<long long>(kept),
              static_cast<long long>(resumed.Resumed));
  std::printf("full send      %.2f s (%.0f MB/s)\n", seconds(full), static_cast<double>(size) / 1e6 / seconds(full));
  std::printf("resumed send   %.2f s\n", seconds(resumed));
  std::printf("resumed / full %.1f %%\n", 100.0 * seconds(resumed) / seconds(full));
  std::printf("SHA-256        %.0f MiB/s in memory\n", hashRate);
  sa.reset();
  sb.reset();  // the nodes go before their namespaces
  return 0;
}
