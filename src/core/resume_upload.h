#pragma once
// The receiving side's use of kept parts for one offer and its uploads: which part a
// file may go on from, and how an upload writes, checks and keeps its part.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/digest.h"
#include "core/protocol.h"
#include "core/resume.h"

namespace core {

// A kept part offered to a sender in the reply: claimed until an upload takes it or the
// session goes, which gives it back for a later offer.
struct ResumePoint {
  ResumePoint(KeptParts& s, std::string p, int64_t n, Sha256 h)
      : store(s), path(std::move(p)), bytes(n), prefix(std::move(h)) {}
  ~ResumePoint() {
    if (!taken) store.release(path, true);
  }
  ResumePoint(const ResumePoint&) = delete;
  ResumePoint& operator=(const ResumePoint&) = delete;

  KeptParts& store;
  const std::string path;
  const int64_t bytes;
  const Sha256 prefix;  // of [0, bytes) as it was on the disk
  bool taken = false;   // an upload goes on from it and answers for it
};

// How one upload is written.
struct UploadPart {
  KeptParts* store = nullptr;  // set when its part stays should the upload break
  PartOwner owner;
  std::string path;  // the kept part it goes on from; empty: a new part file
  uint64_t from = 0;
  std::optional<Sha256> hash;  // [0, from) so far; the rest goes in as it is written
  std::string want;            // the sender's SHA-256 of the whole file
  std::shared_ptr<ResumePoint> point;
};

// What a part of file f from the device with this fingerprint is bound to.
PartOwner partOwner(const std::string& fingerprint, const FileInfo& f);

}  // namespace core
