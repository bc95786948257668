// One device of the Linux-Windows interop test, built for both systems from the same
// node code the program runs. It trusts exactly one other device, finds it through
// discovery, sends it everything in DATA/ausgang (folders with their trees) with the text
// in DATA/text.txt, and takes what that device sends without asking (trusted senders are
// never asked).
//
//   interop_peer fingerprint DATA            prints the device's fingerprint
//   interop_peer run DATA PORT NAME PEER_FP  exits 0 once both directions are done
//
// Every step goes to standard output, one line each, for the test to read:
//   heard <os> <address>:<port> <name>
//   sent <state> <error>
//   saved <path>            (or, past 20 files, "saved <n> files")
//   folder <path>           a new top folder the received files went into
//   text <text>
//   asked <device>          (a question reached a trusted sender's offer: a fault)

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "core/node.h"

using namespace std::chrono_literals;

namespace {

int fail(const std::string& why) {
  std::cout << "error " << why << std::endl;
  return 1;
}

const char* osName() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

template <class Pred>
bool waitFor(Pred pred, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

int run(const std::string& data, int port, const std::string& name, const std::string& peerFp) {
  auto id = core::LoadOrCreateIdentity(base::joinPath(data, "identity"));
  if (!id) return fail(id.error().text());
  const std::string saveDir = base::joinPath(data, "empfangen");
  std::filesystem::create_directories(base::fsPath(saveDir));

  std::mutex mu;
  std::vector<std::string> texts;
  bool asked = false;
  core::Callbacks cb;
  cb.Ask = [&](base::Context, const core::Offer& offer) {
    std::lock_guard lk(mu);
    asked = true;
    std::cout << "asked " << offer.From.Name << std::endl;
    return core::Decision{false, false};
  };
  cb.Trusted = [&](const std::string& fp) { return fp == peerFp; };
  cb.Trust = [](const std::string&, const std::string&) {};
  cb.Text = [&](const core::Device&, const std::string& fp, const std::string& text) {
    std::lock_guard lk(mu);
    if (fp == peerFp) texts.push_back(text);
  };
  cb.Changed = [] {};
  cb.SaveDir = [&] { return saveDir; };

  core::Node node(*id, port, core::Device{name, osName(), "desktop", "1.0.4"}, cb);
  node.SetDevice(name, osName(), "desktop", "1.0.4", false);
  if (auto st = node.Start(); !st) return fail(st.error().text());

  core::Peer peer;
  const bool heard = waitFor(
      [&] {
        for (auto& p : node.discovery().Peers()) {
          if (p.Fingerprint == peerFp) {
            peer = p;
            return true;
          }
        }
        return false;
      },
      60s);
  if (!heard) return fail("the other device was not heard within 60 s");
  std::cout << "heard " << peer.OS << " " << peer.Addr << ":" << peer.Port << " " << peer.Name << std::endl;

  std::vector<std::string> paths;
  for (auto& entry : std::filesystem::directory_iterator(base::fsPath(base::joinPath(data, "ausgang")))) {
    paths.push_back(base::pathText(entry.path()));
  }
  core::Selection chosen = core::SelectFiles(paths);
  if (chosen.Skipped) return fail(chosen.Skipped->text());
  if (!peer.Folders) return fail("the other device does not say it takes folders");
  auto text = base::readFile(base::joinPath(data, "text.txt"));
  const auto sent = node.Send(std::move(chosen.Files), text ? *text : "", peer, std::move(chosen.Dirs));

  auto finishedSend = [&] {
    for (auto& t : node.Transfers()) {
      if (t.ID == sent.ID && !t.Active()) return std::optional<core::Transfer>(t);
    }
    return std::optional<core::Transfer>();
  };
  auto finishedReceive = [&] {
    for (auto& t : node.Transfers()) {
      if (t.Incoming && !t.Active()) return std::optional<core::Transfer>(t);
    }
    return std::optional<core::Transfer>();
  };
  auto textArrived = [&] {
    std::lock_guard lk(mu);
    return !texts.empty() || asked;
  };
  const bool done = waitFor([&] { return finishedSend() && finishedReceive() && textArrived(); }, 150s);

  int status = 0;
  if (auto t = finishedSend()) {
    std::cout << "sent " << t->State << " " << t->Error << std::endl;
    if (t->State != core::State::Done) status = 1;
  }
  if (auto t = finishedReceive()) {
    if (t->Saved.size() > 20) {
      std::cout << "saved " << t->Saved.size() << " files" << std::endl;
    } else {
      for (auto& path : t->Saved) std::cout << "saved " << path << std::endl;
    }
    for (auto& path : t->Folders) std::cout << "folder " << path << std::endl;
    if (t->State != core::State::Done) status = 1;
  }
  {
    std::lock_guard lk(mu);
    for (auto& t : texts) std::cout << "text " << t << std::endl;
    if (asked) status = 1;
  }
  if (!done) return fail("not finished within 150 s");
  // The other side may still be waiting for the answer to its last request.
  std::this_thread::sleep_for(2s);
  node.Stop();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "fingerprint") {
    auto id = core::LoadOrCreateIdentity(base::joinPath(args[1], "identity"));
    if (!id) return fail(id.error().text());
    std::cout << id->Fingerprint << std::endl;
    return 0;
  }
  if (args.size() == 5 && args[0] == "run") return run(args[1], std::stoi(args[2]), args[3], args[4]);
  std::cerr << "usage: interop_peer fingerprint DATA | run DATA PORT NAME PEER_FINGERPRINT\n";
  return 2;
}
