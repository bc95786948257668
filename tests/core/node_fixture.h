#pragma once
// Two nodes in one process on loopback ports, with real TLS and real files.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "base/atomicfile.h"
#include "base/path.h"
#include "core/node.h"
#include "support/net.h"
#include "support/tempdir.h"

namespace testnode {

using namespace std::chrono_literals;

// The peer record a sender uses for a device with this identity on loopback.
inline core::Peer loopbackPeer(const core::Identity& identity, const std::string& name, int port) {
  core::Peer p;
  p.ID = identity.Fingerprint.substr(0, 16);
  p.Fingerprint = identity.Fingerprint;
  p.Name = name;
  p.Addr = "127.0.0.1";
  p.Port = port;
  p.Folders = true;  // as this program's own announcement says
  return p;
}

// One device: its data folder, save folder, node and what its callbacks saw.
struct Device {
  // keepParts: broken uploads keep their part files for resuming, listed in the data folder.
  explicit Device(const std::string& name, core::NodeLimits limits = {}, bool keepParts = false)
      : name_(name), limits_(std::move(limits)) {
    identity = core::LoadOrCreateIdentity(dir / "data").value();
    saveDir = dir / "empfangen";
    core::Callbacks cb;
    cb.Ask = [this](base::Context ctx, const core::Offer& offer) { return ask(ctx, offer); };
    cb.Trusted = [this](const std::string& fp) {
      std::lock_guard lk(mu);
      return trustedFps.contains(fp);
    };
    cb.Trust = [this](const std::string& fp, const std::string&) {
      std::lock_guard lk(mu);
      trustedFps.insert(fp);
    };
    cb.Text = [this](const core::Device& from, const std::string&, const std::string& text) {
      callHook("Text");
      std::lock_guard lk(mu);
      texts.push_back(from.Name + ": " + text);
    };
    cb.Arrived = [this](const core::Offer& offer, const std::string& id) {
      std::lock_guard lk(mu);
      arrivals.push_back(offer.From.Name + " " + id);
    };
    cb.Changed = [] {};
    if (keepParts) cb.KeptIndex = [this] { return dir / "data/kept.json"; };
    cb.SaveDir = [this] {
      callHook("SaveDir");
      return saveDir;
    };
    cb_ = cb;
    makeNode();
  }
  ~Device() { node.reset(); }

  // Starts the node. A port found free may be taken by a parallel test before the node
  // binds its TCP and UDP sides: the node is then made again on another port.
  bool start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (node->Start()) return true;
      makeNode();
    }
    return false;
  }

  void makeNode() {
    node.reset();
    port = freeTcpPort();
    node = std::make_unique<core::Node>(identity, port, core::Device{name_, "linux", "desktop", "1.0.4"}, cb_, limits_);
    node->SetDevice(name_, "linux", "desktop", "1.0.4", false);
  }
  std::string name_;
  core::NodeLimits limits_;
  core::Callbacks cb_;

  // How the user answers: by default accept; a policy may wait on the context.
  core::Decision ask(base::Context ctx, const core::Offer& offer) {
    std::function<core::Decision(base::Context, const core::Offer&)> p;
    {
      std::lock_guard lk(mu);
      offers.push_back(offer);
      ++questions;
      p = policy;
    }
    cv.notify_all();
    core::Decision d = p ? p(ctx, offer) : core::Decision{true, false};
    {
      std::lock_guard lk(mu);
      ++answers;
      askEndedByContext = ctx.done();
    }
    cv.notify_all();
    return d;
  }

  void callHook(const char* callback) {
    std::function<void(std::string_view)> h;
    {
      std::lock_guard lk(mu);
      h = hook;
    }
    if (h) h(callback);
  }

  core::Peer peer() const { return loopbackPeer(identity, "Gerät", port); }
  // The device as one of the versions before folders is seen: without the folders key.
  core::Peer oldPeer() const {
    core::Peer p = peer();
    p.Folders = false;
    return p;
  }

  TempDir dir;
  core::Identity identity;
  std::string saveDir;
  int port = 0;
  std::unique_ptr<core::Node> node;

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  std::set<std::string> trustedFps;
  std::vector<std::string> texts;
  std::vector<std::string> arrivals;  // "name transferID" of each offer taken unasked
  std::vector<core::Offer> offers;
  int questions = 0, answers = 0;
  bool askEndedByContext = false;
  std::function<core::Decision(base::Context, const core::Offer&)> policy;
  // Called first by the Text and SaveDir callbacks with their name; tests make it throw.
  std::function<void(std::string_view callback)> hook;
};

// Polls until pred holds (up to 20 s); returns whether it did.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// The record with this ID, or an empty one.
inline core::Transfer find(core::Node& n, const std::string& id) {
  for (auto& t : n.Transfers()) {
    if (t.ID == id) return t;
  }
  return {};
}

inline core::Transfer only(core::Node& n) {
  auto all = n.Transfers();
  return all.size() == 1 ? all[0] : core::Transfer{};
}

inline bool finished(core::Node& n, const std::string& id) {
  auto t = find(n, id);
  return !t.ID.empty() && !t.Active();
}

inline std::string makeFile(const TempDir& d, const std::string& rel, const std::string& content) {
  std::filesystem::create_directories(base::fsPath(d / rel).parent_path());
  EXPECT_TRUE(base::writeFileAtomic(d / rel, content, 0644));
  return d / rel;
}

inline core::LocalFile local(const std::string& path) {
  auto [files, err] = core::StatFiles({path});
  EXPECT_EQ(files.size(), 1u);
  return files.at(0);
}

// Names of the entries in a folder (sorted), hidden ones included.
// Bytes that differ everywhere, so that a lost or repeated piece shows.
inline std::string noise(size_t n, uint64_t seed = 42) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

inline std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace testnode
