// The part of base::File that is the same on every system.
#include "base/file.h"

#include <utility>

#include "base/random.h"

namespace base {

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)),
      path_(std::move(other.path_)),
      remove_(std::exchange(other.remove_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, kClosed);
    path_ = std::move(other.path_);
    remove_ = std::exchange(other.remove_, false);
  }
  return *this;
}

File::~File() { release(); }

Result<File> File::createUnique(const std::string& stem, std::string_view suffix, unsigned mode) {
  // 64 random bits: a second try means someone planted names; a few tries are plenty.
  for (int attempt = 0;; ++attempt) {
    auto f = create(stem + randomHex(8) + std::string(suffix), mode);
    if (f || !f.error().is(ErrorKind::Exists) || attempt == 7) return f;
  }
}

Result<std::string> readFile(const std::string& path) {
  auto f = File::openRead(path);
  if (!f) return fail(f.error());
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = f->read(buf, sizeof buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace base
