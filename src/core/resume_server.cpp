// The receiving side's part in resuming: what an offer finds kept, the prefixes told in
// the reply, and how an upload opens, checks and keeps its part file.

#include "base/file.h"
#include "base/path.h"
#include "core/disk.h"
#include "core/resume_upload.h"
#include "core/server.h"

namespace core {

PartOwner partOwner(const std::string& fingerprint, const FileInfo& f) {
  return PartOwner{fingerprint, f.Dir, f.Name, f.Size, f.Key};
}

void Server::noteKept(Offer& offer) {
  if (!offer.Resume || !node.kept.enabled()) return;
  for (const auto& f : offer.Files) {
    if (f.Key.empty()) continue;
    if (auto k = node.kept.find(partOwner(offer.Fingerprint, f))) offer.Kept += k->Bytes;
  }
}

asio::awaitable<void> Server::offerKept(std::shared_ptr<Session> s, const Offer& offer, offerReply& reply) {
  if (!offer.Resume || !node.kept.enabled()) co_return;
  for (const auto& f : offer.Files) {
    if (f.Key.empty()) continue;
    const PartOwner owner = partOwner(offer.Fingerprint, f);
    // A sender that comes back at once may find its last upload still being written: the
    // dead connection ends within the progress limit, or sooner as its data runs out.
    asio::steady_timer wait(co_await asio::this_coro::executor);
    for (auto until = std::chrono::steady_clock::now() + node.limits.progressTimeout;
         node.kept.writing(owner) && std::chrono::steady_clock::now() < until;) {
      wait.expires_after(std::chrono::milliseconds(100));
      beast::error_code ec;
      co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (s->ctx.done()) co_return;
    }
    auto k = node.kept.claim(owner);
    if (!k) continue;
    if (k->Bytes == 0) {
      node.kept.drop(k->Path);
      continue;
    }
    // The state its upload left, while the part is as that upload left it.
    std::optional<Sha256> prefix = k->Unchanged ? node.kept.hashOf(k->Path) : std::nullopt;
    if (offer.DigestLast && k->Unchanged) {
      // The sender sends the rest at once; its digest of the whole file comes last.
      reply.Have.push_back(Have{f.ID, k->Bytes, ""});
      s->setResume(f.ID, std::make_shared<ResumePoint>(node.kept, k->Path, k->Bytes, false, std::move(prefix)));
      continue;
    }
    if (!prefix) {
      // Hashed as it is on the disk now: a part changed since it was written then simply
      // does not match the sender's file.
      auto hash = onDiskThread([path = k->Path, n = k->Bytes] { return hashPrefix(path, static_cast<uint64_t>(n)); });
      auto hashed = co_await std::move(hash);
      if (!hashed) {
        node.kept.drop(k->Path);
        continue;
      }
      prefix = std::move(*hashed);
    }
    reply.Have.push_back(Have{f.ID, k->Bytes, prefix->hex()});
    s->setResume(f.ID, std::make_shared<ResumePoint>(node.kept, k->Path, k->Bytes, true, std::move(prefix)));
  }
}

base::Result<UploadPart> Server::uploadPart(Request& req, Session& s, const FileInfo& file) {
  UploadPart part;
  if (s.resumable && !file.Key.empty() && node.kept.enabled() && file.Size >= kKeptFrom) {
    part.store = &node.kept;
    part.owner = partOwner(s.fp, file);
    // Hashed as it is written, it needs no reading when it goes on after a break.
    part.hash = Sha256();
    part.hashIfFree = true;
  }
  part.point = s.takeResume(file.ID);
  const std::string from = req.query("from");
  if (from.empty()) {
    // The sender's file begins otherwise: what was kept of it is of no use.
    if (part.point) {
      part.point->taken = true;
      node.kept.drop(part.point->path);
      part.point.reset();
    }
    return part;
  }
  part.want = req.query("sha256");
  // The digest comes in the form the reply asked for: last when it told no prefix hash.
  const bool last = part.want == "last";
  if (!part.point || from != std::to_string(part.point->bytes) || last == part.point->told ||
      (!last && !isSha256Hex(part.want))) {
    return base::fail("unbekannter Stand der Datei");
  }
  part.path = part.point->path;
  part.from = static_cast<uint64_t>(part.point->bytes);
  part.digestLast = last;
  part.hash = part.point->prefix;
  part.hashIfFree = false;  // the check of the resumed file needs it
  return part;
}

base::Result<base::File> Server::openPart(const std::string& folder, UploadPart& part) {
  auto out = part.path.empty() ? base::File::createUnique(base::joinPath(folder, ".tarnwick-"), ".part", 0600)
                               : base::File::openAt(part.path, part.from);
  if (!out) return out;
  if (part.store) {
    part.path = out->path();
    part.store->add(part.owner, part.path);
  }
  if (part.point) part.point->taken = true;  // from here on the upload answers for it
  if (part.digestLast && !part.hash) part.prefixJob = std::make_unique<BackgroundHash>(part.path, part.from);
  return out;
}

namespace {

base::Error notTheSendersFile() {
  return base::Error("Die fortgesetzte Datei stimmt nicht mit der des Senders überein; sie wurde verworfen.");
}

}  // namespace

asio::awaitable<std::optional<base::Error>> Server::checkPart(const base::Context& ctx, UploadPart& part, uint64_t size,
                                                              const std::string& digestLast) {
  if (part.from == 0) co_return std::nullopt;  // sent whole: nothing of it was here before
  if (!part.prefixJob) {
    if (part.hash && part.hash->hex() == (part.digestLast ? digestLast : part.want)) co_return std::nullopt;
    co_return notTheSendersFile();
  }
  // The prefix has been read while the rest arrived; the rest is read back now.
  asio::steady_timer wait(co_await asio::this_coro::executor);
  while (!part.prefixJob->done()) {
    if (ctx.done()) co_return base::errCancelled();
    wait.expires_after(std::chrono::milliseconds(10));
    beast::error_code ec;
    co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  const auto& prefix = part.prefixJob->result();
  if (!prefix) co_return base::wrap("Die fortgesetzte Datei ließ sich nicht prüfen: %w", prefix.error());
  auto rest = onDiskThread(
      [path = part.path, from = part.from, size, sha = *prefix] { return hashRange(path, from, size, sha); });
  auto whole = co_await std::move(rest);
  if (!whole) co_return base::wrap("Die fortgesetzte Datei ließ sich nicht prüfen: %w", whole.error());
  if (whole->hex() != digestLast) co_return notTheSendersFile();
  co_return std::nullopt;
}

void Server::endPart(const UploadPart& part, base::File& out, uint64_t hashed, bool whole, bool mismatch,
                     const std::shared_ptr<Transfer>& t) {
  if (!part.store) return;
  // The receiving user's own cancel: nobody wants the rest of it.
  const Transfer r = node.records.copy(t);
  const bool cancelledHere = r.State == State::Cancelled && r.Error.empty();
  const bool keep = !whole && !mismatch && !cancelledHere;
  if (keep) {
    out.keep();
    (void)out.close();  // the last write's times as the file system keeps them, for the stamp
  }
  if (whole)
    part.store->placed(part.path, part.owner);
  else if (keep)
    part.store->left(part.path, part.hash, static_cast<int64_t>(hashed));
  else
    part.store->release(part.path, false);
}

}  // namespace core
