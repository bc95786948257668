#pragma once
// The receiving side's use of kept parts for one offer and its uploads: which part a
// file may go on from, and how an upload writes, checks and keeps its part.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/digest.h"
#include "core/protocol.h"
#include "core/resume.h"

namespace core {

// Files from this size on keep their part when their upload breaks (a smaller one is
// sent again faster than its index entries are written), hashed as they are written
// while that holds nothing up.
inline constexpr int64_t kKeptFrom = int64_t{16} << 20;
// Bytes of a new part hashed before it is judged whether its hashing keeps up.
inline constexpr uint64_t kHashTrial = uint64_t{32} << 20;

// A kept part offered to a sender in the reply: claimed until an upload takes it or the
// session goes, which gives it back for a later offer.
struct ResumePoint {
  ResumePoint(KeptParts& s, std::string p, int64_t n, bool t, std::optional<Sha256> h)
      : store(s), path(std::move(p)), bytes(n), told(t), prefix(std::move(h)) {}
  ~ResumePoint() {
    if (!taken) store.release(path, true);
  }
  ResumePoint(const ResumePoint&) = delete;
  ResumePoint& operator=(const ResumePoint&) = delete;

  KeptParts& store;
  const std::string path;
  const int64_t bytes;
  // The reply told the prefix's digest: the sender's of the whole file comes in the
  // upload's query. Otherwise it comes after the body.
  const bool told;
  const std::optional<Sha256> prefix;  // of [0, bytes), when known without reading the part
  bool taken = false;                  // an upload goes on from it and answers for it
};

// How one upload is written.
struct UploadPart {
  KeptParts* store = nullptr;  // set when its part stays should the upload break
  PartOwner owner;
  std::string path;  // the kept part it goes on from; empty: a new part file
  uint64_t from = 0;
  // [0, from) so far; the rest goes in as it is written. Also on a new part of a large
  // file, so that a break leaves its state for the resume.
  std::optional<Sha256> hash;
  bool hashIfFree = false;  // a new part: hash goes when it would hold up the writing
  std::string want;         // the sender's SHA-256 of the whole file
  // The sender's digest comes after the rest (the body's last 64 bytes). Without a hash
  // of the prefix, the part is read back from the disk: [0, from) by prefixJob while the
  // rest arrives, then the rest.
  bool digestLast = false;
  std::unique_ptr<BackgroundHash> prefixJob;
  std::shared_ptr<ResumePoint> point;
};

// What a part of file f from the device with this fingerprint is bound to.
PartOwner partOwner(const std::string& fingerprint, const FileInfo& f);

}  // namespace core
