#pragma once
// The receiving sessions: one per accepted offer with files, from the user's yes until
// its last file is placed, either side cancels it, or it expires. The server's handlers,
// the node's cancel and its cleanup all go through this owner, which keeps the lock.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "core/foldertree.h"
#include "core/placer.h"
#include "core/protocol.h"

namespace core {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct ResumePoint;  // core/resume_upload.h

// One accepted offer with files.
class Session {
 public:
  Session(std::string id, std::string fingerprint, const std::vector<FileInfo>& files,
          std::shared_ptr<Transfer> transfer, SteadyClock now, std::shared_ptr<const FolderTree> folders = nullptr,
          bool canResume = false);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string id;
  const std::string fp;  // the sender's
  const bool resumable;  // the sender can go on from kept parts: its broken uploads keep theirs
  // Its fields belong to the node's transfer list and change only through it.
  const std::shared_ptr<Transfer> transfer;
  const std::chrono::steady_clock::time_point created;
  const base::Context ctx;                                            // ends when the session is given up
  const std::shared_ptr<Placer> placer = std::make_shared<Placer>();  // the files that arrived
  const std::shared_ptr<const FolderTree> tree;                       // its folders; none without

  // The file fid for its upload, once: an upload begins once per file. Counts as an
  // upload under way until uploadEnded.
  std::optional<FileInfo> take(const std::string& fid);
  void uploadEnded();
  // One more file arrived whole; true when it was the last.
  bool arrived();
  // No upload under way, and none began or ended for longer than quiet: the sender or
  // the link is gone.
  bool abandoned(std::chrono::milliseconds quiet);
  // The kept part file fid may go on from, set before the session's reply goes out;
  // taken by that file's upload.
  void setResume(const std::string& fid, std::shared_ptr<ResumePoint> point);
  std::shared_ptr<ResumePoint> takeResume(const std::string& fid);

 private:
  const SteadyClock now_;
  std::mutex mu_;                          // guards files_, left_, uploading_, lastActive_, resume_
  std::map<std::string, FileInfo> files_;  // not yet begun
  std::map<std::string, std::shared_ptr<ResumePoint>> resume_;
  int left_ = 0;  // not yet arrived
  int uploading_ = 0;
  std::chrono::steady_clock::time_point lastActive_;
};

class Sessions {
 public:
  explicit Sessions(SteadyClock now);

  // An upload taken from a session: the session counts it as under way until this goes.
  class Upload {
   public:
    Upload() = default;
    Upload(std::shared_ptr<Session> s, FileInfo f) : session(std::move(s)), file(std::move(f)) {}
    Upload(Upload&&) noexcept = default;  // the one moved from counts nothing
    Upload& operator=(Upload&&) = delete;
    ~Upload();
    explicit operator bool() const { return session != nullptr; }
    // The upload is over, though its reply may still be on its way: the sender that got
    // the reply may already count as quiet. Once; the destructor does it otherwise.
    void end();

    std::shared_ptr<Session> session;
    FileInfo file;

   private:
    bool ended_ = false;
  };

  // A new session for the files of offer (from offer.Fingerprint), answered for by t.
  std::shared_ptr<Session> open(const Offer& offer, std::shared_ptr<Transfer> t,
                                std::shared_ptr<const FolderTree> tree = nullptr);
  // File fid of session sid, when sender fp opened that session and the file's upload has
  // not begun yet; empty otherwise.
  Upload take(const std::string& sid, const std::string& fid, const std::string& fp);
  // Session sid when sender fp opened it.
  std::shared_ptr<Session> find(const std::string& sid, const std::string& fp);
  // Ends session sid: it takes no more uploads. Gives it, when it was open.
  std::shared_ptr<Session> close(const std::string& sid);
  // Ends s and gives up what still runs for it.
  void cancel(const std::shared_ptr<Session>& s);
  // Closes the sessions older than ttl, and those abandoned for quiet; gives the
  // abandoned ones, cancelled, so their records can fail.
  std::vector<std::shared_ptr<Session>> expire(std::chrono::milliseconds ttl, std::chrono::milliseconds quiet);
  size_t size();

 private:
  const SteadyClock now_;
  std::mutex mu_;  // guards open_
  std::map<std::string, std::shared_ptr<Session>> open_;
};

}  // namespace core
