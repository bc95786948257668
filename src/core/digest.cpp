/*
 * Feeds bytes through an OpenSSL digest context, directly or from a file range in blocks of up to
 * 1 MiB. Prefix and background hashing both run that one range loop, the latter on its own thread
 * with a stop flag. File errors come back as results, while a context that cannot be set up
 * throws.
 */
#include "core/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/file.h"

namespace core {

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 nicht verfügbar");
  }
}

Sha256::Sha256(const Sha256& other) : ctx_(std::make_unique<Ctx>()) {
  if (ctx_->md == nullptr || EVP_MD_CTX_copy_ex(ctx_->md, other.ctx_->md) != 1) {
    throw std::runtime_error("SHA-256 nicht verfügbar");
  }
}

Sha256& Sha256::operator=(const Sha256& other) {
  // The copy is complete before the move assignment takes it over, so a throw leaves this state
  // untouched.
  if (this != &other) *this = Sha256(other);
  return *this;
}

// A moved-from object has no context left: only assign to it or destroy it.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t n) {
  if (n > 0) EVP_DigestUpdate(ctx_->md, data, n);
}

std::string Sha256::hex() const {
  Sha256 copy(*this);  // finishing ends a state; the copy's does
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(copy.ctx_->md, md, &len);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first: byte 0xA7 gives "a", then "7".
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}

base::Result<Sha256> hashPrefix(const std::string& path, uint64_t n) { return hashRange(path, 0, n, Sha256()); }

base::Result<Sha256> hashRange(const std::string& path, uint64_t from, uint64_t to, Sha256 sha,
                               const std::atomic<bool>* stop) {
  auto in = base::File::openRead(path);
  if (!in) return base::fail(in.error());
  if (from > 0 && !in->seek(from)) return base::fail("Datei ist kürzer als erwartet");
  std::vector<char> buf(1 << 20);
  // An empty or reversed range counts as 0 instead of wrapping around, and sha comes back
  // unchanged.
  for (uint64_t left = to > from ? to - from : 0; left > 0;) {
    if (stop != nullptr && stop->load()) return base::fail(base::errCancelled());
    auto got = in->read(buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())));
    if (!got) return base::fail(got.error());
    if (*got == 0) return base::fail("Datei ist kürzer als erwartet");
    sha.update(buf.data(), *got);
    left -= *got;
  }
  return sha;
}

BackgroundHash::BackgroundHash(std::string path, uint64_t n)
    : thread_([this, path = std::move(path), n] {
        result_ = hashRange(path, 0, n, Sha256(), &stop_);
        // Set after result_, so whoever sees done() true also sees the finished result.
        done_ = true;
      }) {}

BackgroundHash::~BackgroundHash() {
  stop_ = true;
  // The thread writes to this object's members, so it must end first; it checks stop_ before each
  // block.
  thread_.join();
}

std::chrono::milliseconds hashAllowance(int64_t size) {
  constexpr int64_t bytesPerMs = 50'000;  // 50 MB/s
  // Whole milliseconds, rounded down: 1,000,000,000 bytes give 20,000 ms, under 50,000 bytes give
  // 0.
  return std::chrono::milliseconds(std::max<int64_t>(size, 0) / bytesPerMs);
}

bool isSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace core
