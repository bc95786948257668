#pragma once
// What the node benchmarks share: two nodes in one process that take everything unasked,
// a send that waits for its record's end, and the process's resident memory.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/node.h"
#include "support/net.h"
#include "support/tempdir.h"

namespace bench {

using namespace std::chrono_literals;

struct Side {
  // keepParts: broken uploads keep their part files for resuming. addr: where the others reach it.
  explicit Side(const std::string& name, bool keepParts = false, std::string address = "127.0.0.1")
      : addr(std::move(address)) {
    identity = core::LoadOrCreateIdentity(dir / "data").value();
    core::Callbacks cb;
    cb.Ask = [](base::Context, const core::Offer&) { return core::Decision{true, false}; };
    cb.SaveDir = [this] { return dir / "in"; };
    if (keepParts) cb.KeptIndex = [this] { return dir / "data/kept-parts.json"; };
    port = freeTcpPort();
    node = std::make_unique<core::Node>(identity, port, core::Device{name, "linux", "desktop", "1.0.4"}, cb);
  }
  core::Peer peer() const {
    core::Peer p;
    p.ID = identity.Fingerprint.substr(0, 16);
    p.Fingerprint = identity.Fingerprint;
    p.Name = "B";
    p.Addr = addr;
    p.Port = port;
    p.Folders = true;
    return p;
  }
  std::string addr;
  TempDir dir;
  core::Identity identity;
  int port = 0;
  std::unique_ptr<core::Node> node;
};

// Sends and waits for the record to end; returns seconds, up to the end the record
// gives. Records are copied rarely: each copy holds the list's lock, which the
// transfer's threads need for their progress (a window copies them a few times a second).
inline double sendAndWait(Side& a, Side& b, std::vector<core::LocalFile> files, std::vector<std::string> dirs = {}) {
  const auto start = core::Transfer::Clock::now();
  auto t = a.node->Send(std::move(files), "", b.peer(), std::move(dirs));
  for (;;) {
    std::this_thread::sleep_for(20ms);
    for (auto& r : a.node->Transfers()) {
      if (r.ID == t.ID && !r.Active()) {
        if (r.State != core::State::Done)
          std::fprintf(stderr, "transfer ended %s: %s\n", core::text(r.State), r.Error.c_str());
        return std::chrono::duration<double>(r.Finished - start).count();
      }
    }
  }
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM).
inline long statusKiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long v = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') v = std::atol(line + n + 1);
  std::fclose(f);
  return v;
}

// Makes the peak resident size start again from the current one.
inline void resetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return;
  std::fputs("5", f);
  std::fclose(f);
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
