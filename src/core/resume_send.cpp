/*
 * Works out where the sender begins an upload. fileKey identifies a file without reading it;
 * resumePoint looks up the receiver's prefix and either takes its length at once or has resumeFrom
 * compare hashes on a disk thread. When a check fails, an empty ResumeFrom comes back and the
 * whole file goes.
 */
#include "core/resume_send.h"

#include <filesystem>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "core/digest.h"
#include "core/disk.h"

namespace core {

std::string fileKey(const LocalFile& f) {
  std::error_code ec;
  const auto changed = std::filesystem::last_write_time(base::fsPath(f.Path), ec);
  if (ec) return {};
  // The zero bytes keep the fields apart: without them, path "a1" with size 2 and path "a" with
  // size 12 would both begin "a12".
  const std::string id =
      f.Path + '\0' + std::to_string(f.Size) + '\0' + std::to_string(changed.time_since_epoch().count());
  Sha256 sha;
  sha.update(id.data(), id.size());
  return sha.hex().substr(0, 32);
}

ResumeFrom resumeFrom(const base::Context& ctx, const std::string& path, int64_t size, const Have& have) {
  if (have.Bytes <= 0 || have.Bytes > size) return {};
  auto in = base::File::openRead(path);
  if (!in) return {};
  Sha256 sha;
  std::vector<char> buf(1 << 20);
  uint64_t at = 0;
  const auto prefix = static_cast<uint64_t>(have.Bytes);
  const auto total = static_cast<uint64_t>(size);
  while (at < total) {
    if (ctx.done()) return {};
    // Reads stop at the prefix's end once, to compare there.
    const uint64_t stop = at < prefix ? prefix : total;
    auto got = in->read(buf.data(), static_cast<size_t>(std::min<uint64_t>(stop - at, buf.size())));
    // Zero bytes before total means the file has become shorter than its offer said.
    if (!got || *got == 0) return {};
    sha.update(buf.data(), *got);
    at += *got;
    if (at == prefix && sha.hex() != have.Sha256) return {};
  }
  return ResumeFrom{prefix, sha.hex()};
}

boost::asio::awaitable<ResumeFrom> resumePoint(const base::Context& ctx, const LocalFile& f, const std::string& id,
                                               const offerReply& reply, base::File& in) {
  auto have = std::find_if(reply.Have.begin(), reply.Have.end(), [&](const Have& h) { return h.ID == id; });
  if (have == reply.Have.end()) co_return ResumeFrom{};
  if (have->Sha256.empty()) {
    if (have->Bytes <= 0 || have->Bytes > f.Size || !in.seek(static_cast<uint64_t>(have->Bytes)))
      co_return ResumeFrom{};
    co_return ResumeFrom{static_cast<uint64_t>(have->Bytes), "last",
                         std::make_shared<BackgroundHash>(f.Path, static_cast<uint64_t>(f.Size))};
  }
  // The lambda refers to ctx and f, which must live until the co_await ends.
  auto check = onDiskThread([&ctx, &f, h = *have] { return resumeFrom(ctx, f.Path, f.Size, h); });
  ResumeFrom from = co_await std::move(check);
  // resumeFrom read through a handle of its own, so in has yet to be moved.
  if (from.from > 0 && !in.seek(from.from)) from = {};
  co_return from;
}

}  // namespace core
