// The trusted device of bench/hostile.sh: a real node that stays on the network
// (so the program lists it) and sends one small file whenever asked.
//   trusted_sender DATA_DIR
//       prints the fingerprint of the identity in DATA_DIR, made if absent, and ends
//   trusted_sender DATA_DIR PORT HOST:PORT FINGERPRINT
//       runs a node on PORT; each line on standard input names a file to send to the
//       device at HOST:PORT with FINGERPRINT; prints "fertig in 0.12 s" or what went wrong

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "base/path.h"
#include "core/node.h"
#include "offline.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kSendCap = 30s;

// Sends path and waits for the record to end or the cap to pass.
std::string sendOne(core::Node& node, const core::Peer& peer, const std::string& path) {
  auto [files, err] = core::StatFiles({path});
  if (files.empty()) return "keine Datei: " + path;
  const auto start = Clock::now();
  const auto t = node.Send(std::move(files), "", peer);
  while (Clock::now() - start < kSendCap) {
    for (const auto& r : node.Transfers()) {
      if (r.ID != t.ID || r.Active()) continue;
      const double s = std::chrono::duration<double>(Clock::now() - start).count();
      char line[64];
      std::snprintf(line, sizeof line, " in %.2f s", s);
      return std::string(core::text(r.State)) + (r.Error.empty() ? "" : " (" + r.Error + ")") + line;
    }
    std::this_thread::sleep_for(10ms);
  }
  node.Cancel(t.ID);
  return "nicht fertig nach 30 s";
}

}  // namespace

int main(int argc, char** argv) {
  bench::stayOffTheNetwork(argc, argv);
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: trusted_sender DATA_DIR [PORT HOST:PORT FINGERPRINT]\n");
    return 2;
  }
  auto id = core::LoadOrCreateIdentity(argv[1]);
  if (!id) {
    std::fprintf(stderr, "trusted_sender: %s\n", id.error().text().c_str());
    return 1;
  }
  if (argc == 2) {
    std::printf("%s\n", id->Fingerprint.c_str());
    return 0;
  }
  const std::string saveDir = base::joinPath(argv[1], "in");
  core::Callbacks cb;
  cb.Ask = [](base::Context, const core::Offer&) { return core::Decision{}; };
  cb.SaveDir = [&] { return saveDir; };
  core::Node node(*id, std::atoi(argv[2]), core::Device{"Vertrautes Gerät", "linux", "desktop", "1.0.4"}, cb);
  if (auto st = node.Start(); !st) std::fprintf(stderr, "trusted_sender: %s\n", st.error().text().c_str());

  core::Peer peer;
  const auto [host, port] = core::splitAddress(argv[3]);
  peer.Fingerprint = argv[4];
  peer.ID = peer.Fingerprint.substr(0, 16);
  peer.Name = "Tarnwick";
  peer.Addr = host;
  peer.Port = static_cast<int>(port);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string path;
  while (std::getline(std::cin, path)) std::printf("%s\n", sendOne(node, peer, path).c_str());
  node.Stop();
  return 0;
}
