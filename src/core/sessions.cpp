/*
 * Keeps the open receiving sessions in a locked map; each session tracks which files may still
 * begin, how many have yet to arrive and when it was last active. An upload starts in
 * Sessions::take, which finds the session by id and sender and claims the file; the Upload it
 * returns reports its end to the session once. Where both locks are held, as in expire, the map's
 * is taken first.
 */
#include "core/sessions.h"

#include "core/resume_upload.h"

namespace core {

// created calls the parameter now before now_ moves it away: members are initialised in the order
// they are declared, and created comes first.
Session::Session(std::string sessionID, std::string fingerprint, const std::vector<FileInfo>& files,
                 std::shared_ptr<Transfer> t, SteadyClock now, std::shared_ptr<const FolderTree> folders,
                 bool canResume)
    : id(std::move(sessionID)),
      fp(std::move(fingerprint)),
      resumable(canResume),
      transfer(std::move(t)),
      created(now()),
      ctx(base::Context::withCancel(base::Context::background())),
      tree(std::move(folders)),
      now_(std::move(now)),
      left_(static_cast<int>(files.size())),
      lastActive_(created) {
  for (const auto& f : files) files_[f.ID] = f;
}

std::optional<FileInfo> Session::take(const std::string& fid) {
  std::lock_guard lk(mu_);
  auto it = files_.find(fid);
  if (it == files_.end()) return std::nullopt;
  FileInfo f = std::move(it->second);
  files_.erase(it);
  // Counted under the same lock as the removal, so abandoned cannot see the file gone without its
  // upload under way.
  ++uploading_;
  lastActive_ = now_();
  return f;
}

void Session::uploadEnded() {
  std::lock_guard lk(mu_);
  --uploading_;
  lastActive_ = now_();
}

bool Session::arrived() {
  std::lock_guard lk(mu_);
  // With two files the first call leaves 1 and gives false, the second leaves 0 and gives true.
  return --left_ == 0;
}

bool Session::abandoned(std::chrono::milliseconds quiet) {
  std::lock_guard lk(mu_);
  return uploading_ == 0 && now_() - lastActive_ > quiet;
}

void Session::setResume(const std::string& fid, std::shared_ptr<ResumePoint> point) {
  std::lock_guard lk(mu_);
  resume_[fid] = std::move(point);
}

std::shared_ptr<ResumePoint> Session::takeResume(const std::string& fid) {
  std::lock_guard lk(mu_);
  auto it = resume_.find(fid);
  if (it == resume_.end()) return nullptr;
  auto p = std::move(it->second);
  resume_.erase(it);
  return p;
}

Sessions::Upload::~Upload() { end(); }

void Sessions::Upload::end() {
  // A moved-from Upload has a null session, so its destructor does not count the upload down
  // again.
  if (!session || ended_) return;
  ended_ = true;
  session->uploadEnded();
}

Sessions::Sessions(SteadyClock now) : now_(std::move(now)) {}

std::shared_ptr<Session> Sessions::open(const Offer& offer, std::shared_ptr<Transfer> t,
                                        std::shared_ptr<const FolderTree> tree) {
  auto s = std::make_shared<Session>(randomID(), offer.Fingerprint, offer.Files, std::move(t), now_, std::move(tree),
                                     offer.Resume);
  std::lock_guard lk(mu_);
  open_[s->id] = s;
  return s;
}

Sessions::Upload Sessions::take(const std::string& sid, const std::string& fid, const std::string& fp) {
  auto s = find(sid, fp);
  if (!s) return {};
  auto f = s->take(fid);
  if (!f) return {};
  return Upload(std::move(s), std::move(*f));
}

std::shared_ptr<Session> Sessions::find(const std::string& sid, const std::string& fp) {
  std::lock_guard lk(mu_);
  auto it = open_.find(sid);
  // A wrong sender gets the same answer as an unknown id.
  if (it == open_.end() || it->second->fp != fp) return nullptr;
  return it->second;
}

std::shared_ptr<Session> Sessions::close(const std::string& sid) {
  std::lock_guard lk(mu_);
  auto it = open_.find(sid);
  if (it == open_.end()) return nullptr;
  auto s = std::move(it->second);
  open_.erase(it);
  return s;
}

void Sessions::cancel(const std::shared_ptr<Session>& s) {
  s->ctx.cancel();
  close(s->id);
}

std::vector<std::shared_ptr<Session>> Sessions::expire(std::chrono::milliseconds ttl, std::chrono::milliseconds quiet) {
  std::vector<std::shared_ptr<Session>> abandoned;
  {
    std::lock_guard lk(mu_);
    const auto now = now_();
    std::erase_if(open_, [&](const auto& kv) {
      if (kv.second->abandoned(quiet)) {
        abandoned.push_back(kv.second);
        return true;
      }
      // Too old but not abandoned: it leaves the map neither cancelled nor returned, and an upload
      // already taken keeps it alive through its own pointer.
      return now - kv.second->created > ttl;
    });
  }
  // Outside the lock: an end runs the context's hooks.
  for (const auto& s : abandoned) s->ctx.cancel();
  return abandoned;
}

size_t Sessions::size() {
  std::lock_guard lk(mu_);
  return open_.size();
}

}  // namespace core
