// One device of the broken-transfer test, a process of its own so that the test can
// kill it with SIGKILL. Limits are short, so that a dead link ends a transfer quickly.
//
//   resume_peer fingerprint DATA                      prints the device's fingerprint
//   resume_peer recv DATA PORT PEER_FP                takes what PEER_FP sends; prints
//                                                     "ready", then runs until killed
//   resume_peer send DATA FILE HOST PORT PEER_FP      sends FILE; prints
//                                                     "sent <state> <resumed bytes> <error>",
//                                                     exits 0 when it arrived

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "base/path.h"
#include "core/node.h"

using namespace std::chrono_literals;

namespace {

core::NodeLimits shortLimits() {
  core::NodeLimits l;
  l.progressTimeout = 3s;
  l.tcpUserTimeout = 3s;
  l.connectTimeout = 3s;
  l.cleanupEvery = 1s;
  return l;
}

core::Callbacks callbacks(const std::string& data, const std::string& peerFp) {
  core::Callbacks cb;
  cb.Ask = [](base::Context, const core::Offer&) { return core::Decision{false, false}; };
  cb.Trusted = [peerFp](const std::string& fp) { return fp == peerFp; };
  cb.Changed = [] {};
  const std::string saveDir = base::joinPath(data, "empfangen");
  cb.SaveDir = [saveDir] { return saveDir; };
  cb.KeptIndex = [data] { return base::joinPath(data, "kept-parts.json"); };
  return cb;
}

int fail(const std::string& why) {
  std::cout << "error " << why << std::endl;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2) {
    auto id = core::LoadOrCreateIdentity(base::joinPath(args[1], "identity"));
    if (!id) return fail(id.error().text());
    if (args[0] == "fingerprint" && args.size() == 2) {
      std::cout << id->Fingerprint << std::endl;
      return 0;
    }
    const core::Device dev{args[0] == "recv" ? "Empfänger" : "Sender", "linux", "desktop", "1.0.4"};
    if (args[0] == "recv" && args.size() == 4) {
      core::Node node(*id, std::stoi(args[2]), dev, callbacks(args[1], args[3]), shortLimits());
      if (auto st = node.Start(); !st) return fail(st.error().text());
      std::cout << "ready" << std::endl;
      for (;;) std::this_thread::sleep_for(1h);
    }
    if (args[0] == "send" && args.size() == 6) {
      core::Node node(*id, 0, dev, callbacks(args[1], args[5]), shortLimits());
      auto [files, skipped] = core::StatFiles({args[2]});
      if (skipped) return fail(skipped->text());
      core::Peer peer;
      peer.Fingerprint = args[5];
      peer.ID = peer.Fingerprint.substr(0, 16);
      peer.Name = "Empfänger";
      peer.Addr = args[3];
      peer.Port = std::stoi(args[4]);
      const auto sent = node.Send(files, "", peer);
      for (;;) {
        for (const auto& t : node.Transfers()) {
          if (t.ID == sent.ID && !t.Active()) {
            std::cout << "sent " << t.State << " " << t.Resumed << " " << t.Error << std::endl;
            return t.State == core::State::Done ? 0 : 1;
          }
        }
        std::this_thread::sleep_for(20ms);
      }
    }
  }
  std::cerr << "usage: resume_peer fingerprint DATA | recv DATA PORT PEER_FP | send DATA FILE HOST PORT PEER_FP\n";
  return 2;
}
