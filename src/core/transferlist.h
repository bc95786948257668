#pragma once
// The node's records of transfers, sent and received, with what cancels each one. Its
// lock guards the list and every record's fields: the sending task, the server's
// handlers and the application's copies all go through it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/protocol.h"

namespace core {

inline constexpr size_t kMaxTransfers = 200;

class TransferList {
 public:
  // changed runs after every change, without the lock.
  explicit TransferList(std::function<void()> changed);

  // Registers t; cancel is what cancel(t's ID) runs for it (may be empty). The oldest
  // go past kMaxTransfers.
  void add(const std::shared_ptr<Transfer>& t, std::function<void()> cancel = {});
  // What cancel runs for t from now on.
  void setCancel(const std::shared_ptr<Transfer>& t, std::function<void()> cancel);
  void update(const std::shared_ptr<Transfer>& t, const std::function<void(Transfer&)>& fn);
  // Marks t "fehler" with message unless it has ended already.
  void fail(const std::shared_ptr<Transfer>& t, const std::string& message);
  Transfer copy(const std::shared_ptr<Transfer>& t);

  std::vector<Transfer> all();  // copies, newest first
  size_t size();
  void clearFinished();
  // Ends the running record id as "abgebrochen" and runs what cancels it.
  void cancel(const std::string& id);

 private:
  const std::function<void()> changed_;
  std::mutex mu_;                                     // guards transfers_, cancels_ and every record's fields
  std::vector<std::shared_ptr<Transfer>> transfers_;  // oldest first, at most kMaxTransfers
  // What cancel runs, by transfer ID; only for records still in transfers_, so the
  // copies handed out never reach into the node.
  std::map<std::string, std::function<void()>> cancels_;
};

}  // namespace core
