#pragma once
// One discovering device for multi-host tests: its own identity, a settable
// hidden flag, and a Discovery started inside a given network namespace.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/random.h"
#include "core/discovery.h"
#include "support/netns.h"

class DiscoveryHost {
 public:
  explicit DiscoveryHost(std::string name, bool hidden = false, int port = 0) {
    me_.Fingerprint = base::randomHex(32);
    me_.Name = std::move(name);
    me_.OS = "linux";
    me_.Dev = "desktop";
    me_.Port = port == 0 ? core::kDefaultPort : port;
    me_.Version = "1.0.4";
    me_.Hidden = hidden;
    d = core::NewDiscovery(
        [this] {
          std::lock_guard lock(mu_);
          return me_;
        },
        [this] { ++notes; }, port);
  }

  // The discovery's tasks call back into this object until it is stopped.
  ~DiscoveryHost() { d.reset(); }
  DiscoveryHost(const DiscoveryHost&) = delete;
  DiscoveryHost& operator=(const DiscoveryHost&) = delete;

  // Starts the discovery from a thread inside namespace ns, so its socket and its
  // task thread live there.
  bool startIn(const std::string& ns, std::string* err = nullptr) {
    base::Status st;
    if (!netns::runIn(ns, [&] { st = d->Start(); })) {
      if (err) *err = "cannot enter " + ns;
      return false;
    }
    if (!st && err) *err = st.error().text();
    return st.has_value();
  }

  core::Announcement me() {
    std::lock_guard lock(mu_);
    return me_;
  }
  std::string id() { return me().Fingerprint.substr(0, 16); }
  void setHidden(bool h) {
    std::lock_guard lock(mu_);
    me_.Hidden = h;
  }

  std::set<std::string> ids() {
    std::set<std::string> out;
    for (const auto& p : d->Peers()) out.insert(p.ID);
    return out;
  }
  bool lists(DiscoveryHost& other) { return ids().count(other.id()) == 1; }

  std::atomic<int> notes{0};
  std::unique_ptr<core::Discovery> d;

 private:
  std::mutex mu_;  // guards me_
  core::Announcement me_;
};
