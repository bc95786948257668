/*
 * Keeps a bounded history of transfers as shared records. One mutex covers the list, the cancel
 * callbacks and the records' fields, and readers get copies made under it. changed_ and the cancel
 * callbacks run only after the lock is released, so they can read the list again without deadlock.
 */
#include "core/transferlist.h"

namespace core {

TransferList::TransferList(std::function<void()> changed) : changed_(std::move(changed)) {}

void TransferList::add(const std::shared_ptr<Transfer>& t, std::function<void()> cancel) {
  {
    std::lock_guard lk(mu_);
    transfers_.push_back(t);
    if (cancel) cancels_[t->ID] = std::move(cancel);
    // With 201 records cut is begin() + 1, so just the oldest goes. Callbacks are erased first,
    // while the records still supply their IDs; they are dropped without being run.
    if (transfers_.size() > kMaxTransfers) {
      const auto cut = transfers_.end() - static_cast<ptrdiff_t>(kMaxTransfers);
      for (auto it = transfers_.begin(); it != cut; ++it) cancels_.erase((*it)->ID);
      transfers_.erase(transfers_.begin(), cut);
    }
  }
  changed_();
}

void TransferList::setCancel(const std::shared_ptr<Transfer>& t, std::function<void()> cancel) {
  std::lock_guard lk(mu_);
  cancels_[t->ID] = std::move(cancel);
}

void TransferList::update(const std::shared_ptr<Transfer>& t, const std::function<void(Transfer&)>& fn) {
  {
    std::lock_guard lk(mu_);
    // fn runs under the non-recursive mu_, so it must not call back into this list.
    fn(*t);
  }
  changed_();
}

void TransferList::fail(const std::shared_ptr<Transfer>& t, const std::string& message) {
  update(t, [&](Transfer& r) {
    if (!r.Active()) return;
    r.State = State::Failed;
    r.Error = message;
    r.Finished = Transfer::Clock::now();
  });
}

Transfer TransferList::copy(const std::shared_ptr<Transfer>& t) {
  std::lock_guard lk(mu_);
  return *t;
}

std::vector<Transfer> TransferList::all() {
  std::lock_guard lk(mu_);
  std::vector<Transfer> out;
  out.reserve(transfers_.size());
  for (auto it = transfers_.rbegin(); it != transfers_.rend(); ++it) out.push_back(**it);
  return out;
}

size_t TransferList::size() {
  std::lock_guard lk(mu_);
  return transfers_.size();
}

void TransferList::clearFinished() {
  {
    std::lock_guard lk(mu_);
    std::erase_if(transfers_, [this](const auto& t) {
      if (t->Active()) return false;
      cancels_.erase(t->ID);
      return true;
    });
  }
  changed_();
}

void TransferList::cancel(const std::string& id) {
  std::function<void()> cancel;
  {
    std::lock_guard lk(mu_);
    for (auto& t : transfers_) {
      if (t->ID == id && t->Active()) {
        if (auto it = cancels_.find(id); it != cancels_.end()) {
          // Moved out to run after the lock is released; erasing the entry keeps a second cancel
          // from finding it.
          cancel = std::move(it->second);
          cancels_.erase(it);
        }
        t->State = State::Cancelled;
        t->Finished = Transfer::Clock::now();
        break;
      }
    }
  }
  if (cancel) cancel();
  changed_();
}

}  // namespace core
