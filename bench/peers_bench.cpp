// The cost of one Peers() call (what every frame of the window pays) with a full
// table: kMaxHeardPeers devices heard plus a few manual ones. Prints figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/discovery.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (calls < 1) calls = 1;
  const auto start = Clock::now();
  core::Discovery d([] { return core::Announcement{}; }, nullptr, 0, [&] { return start; });
  // Twice the cap is heard, so the table is full and has evicted on the way.
  for (size_t i = 0; i < 2 * core::kMaxHeardPeers + 4; ++i) {
    char fp[65];
    std::snprintf(fp, sizeof fp, "%016zx%048d", i, 0);
    core::Peer p;
    p.Fingerprint = fp;
    p.ID = p.Fingerprint.substr(0, 16);
    p.Name = (i % 3 ? "Arbeitsplatz-" : "Über-Rechner ") + std::to_string(i * 7919 % 1000);
    p.OS = "linux";
    p.Dev = "desktop";
    p.Addr = "192.168.1." + std::to_string(i % 250);
    p.Port = 53390;
    p.Version = "1.0.4";
    p.LastSeen = start;
    p.Manual = i < 4;
    d.AddPeer(p);
  }
  std::vector<double> us;
  size_t listed = 0;
  for (int c = 0; c < calls; ++c) {
    const auto t0 = Clock::now();
    listed = d.Peers().size();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("Peers() with %zu entries, %d calls: median %.1f us, 99th percentile %.1f us, max %.1f us\n", listed,
              calls, us[us.size() / 2], us[us.size() * 99 / 100], us.back());
  return 0;
}
