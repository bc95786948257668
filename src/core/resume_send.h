#pragma once
// The sending side's part in resuming: how it names its files to the receiver, and
// whether a prefix the receiver has is the beginning of its own file.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/file.h"
#include "core/digest.h"
#include "core/node.h"

namespace core {

// The sender's identification of a file: its path, size and last change, hashed. A stat,
// not a read: the first byte of a large file goes without waiting for its hash.
// Empty when the file cannot be looked at.
std::string fileKey(const LocalFile& f);

struct ResumeFrom {
  uint64_t from = 0;   // 0: the whole file goes
  std::string sha256;  // of the whole file, when from > 0; "last" when whole gives it
  // The whole file hashed while the rest goes: its digest follows the rest's bytes.
  std::shared_ptr<BackgroundHash> whole{};
};

// Reads the file at path once (blocking): when its first have.Bytes bytes hash as
// have.Sha256, the upload goes on from there, with the whole file's SHA-256 for the
// receiver's check. Ends early when ctx ends.
ResumeFrom resumeFrom(const base::Context& ctx, const std::string& path, int64_t size, const Have& have);

// Where the upload of f (its offer's file id) begins after the receiver's reply, with in
// moved there; from 0 when the reply has nothing of it that matches. A prefix told
// without its hash goes on at once, the whole file's digest last.
boost::asio::awaitable<ResumeFrom> resumePoint(const base::Context& ctx, const LocalFile& f, const std::string& id,
                                               const offerReply& reply, base::File& in);

}  // namespace core
