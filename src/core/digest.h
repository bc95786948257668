#pragma once
// SHA-256 over a stream of bytes, and over the first bytes of a file on disk: the
// check that a kept part and the sender's file begin alike, and that a resumed file
// is whole.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace core {

class Sha256 {
 public:
  Sha256();
  // A copy goes on from the same state: a prefix's digest and the whole file's from one pass.
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(const void* data, size_t n);
  // 64 lowercase hex digits of what went in so far; the state stays usable.
  std::string hex() const;

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// The SHA-256 state after the first n bytes of the file at path; fails when the file is
// shorter or cannot be read.
base::Result<Sha256> hashPrefix(const std::string& path, uint64_t n);

// sha gone on over the bytes [from, to) of the file at path. Ends early, failing, once
// *stop is set.
base::Result<Sha256> hashRange(const std::string& path, uint64_t from, uint64_t to, Sha256 sha,
                               const std::atomic<bool>* stop = nullptr);

// The first n bytes of a file hashed on a thread of its own while the caller goes on
// (sending or writing the rest of it). Going before it is done stops the reading.
class BackgroundHash {
 public:
  BackgroundHash(std::string path, uint64_t n);
  BackgroundHash(const BackgroundHash&) = delete;
  BackgroundHash& operator=(const BackgroundHash&) = delete;
  ~BackgroundHash();

  bool done() const { return done_.load(); }
  // The state after the n bytes; only once done().
  const base::Result<Sha256>& result() const { return result_; }

 private:
  base::Result<Sha256> result_ = base::fail("nicht fertig");
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// How much longer than the usual quiet limit one side may wait while the other reads a
// file of size bytes to hash it: at a slow disk's 50 MB/s.
std::chrono::milliseconds hashAllowance(int64_t size);

// Whether text is 64 lowercase hex digits.
bool isSha256Hex(std::string_view text);

}  // namespace core
