#pragma once
// SHA-256 over a stream of bytes, and over the first bytes of a file on disk: the
// check that a kept part and the sender's file begin alike, and that a resumed file
// is whole.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// Whether text is 64 lowercase hex digits.
bool isSha256Hex(std::string_view text);

}  // namespace core
