#pragma once
// Made-up devices as discovery lists them, for tests and benchmarks of the window.

#include <cstdio>
#include <string>

#include "core/discovery.h"

// The ID of the n-th made-up device: 16 hex digits.
inline std::string peerId(int n) {
  char id[17];
  std::snprintf(id, sizeof id, "%016x", n);
  return id;
}

// A device added by its address, with a fingerprint that starts with its ID (so
// that different IDs give different fingerprints and short codes).
inline core::Peer madePeer(const std::string& id, const std::string& name, const std::string& os = "linux",
                           const std::string& dev = "desktop", const std::string& addr = "10.0.0.1", int port = 53390) {
  core::Peer p;
  p.ID = id;
  p.Fingerprint = id + std::string(64 - id.size(), 'e');
  p.Name = name;
  p.OS = os;
  p.Dev = dev;
  p.Addr = addr;
  p.Port = port;
  p.Manual = true;
  return p;
}
