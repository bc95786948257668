// POSIX side of base::File: descriptors opened close-on-exec.
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace base {

namespace {

// handle_ is stored as intptr_t so that one class fits both systems; here it began as an int from
// open, so narrowing it loses nothing, and kClosed stays -1.
int fdOf(std::intptr_t handle) { return static_cast<int>(handle); }

// The name the open file has now: the user may have moved its folder since it was
// created. The empty text when it has none any more; path when the system cannot tell.
std::string currentName(int fd, const std::string& path) {
  // Room for 4096 bytes; readlink adds no terminating zero, so its return value alone gives the
  // length.
  std::string link(4096, '\0');
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.data(), link.size());
  // A result that fills the buffer may have been cut short, and unlinking a cut name could hit
  // another file, so it counts as unknown.
  if (n <= 0 || static_cast<size_t>(n) >= link.size()) return path;
  link.resize(static_cast<size_t>(n));
  // Linux appends this suffix once the name is unlinked; the empty result makes release() skip its
  // own unlink.
  if (link.ends_with(" (deleted)")) return {};
  // Text without a leading slash is no path in the file tree, so the name given at opening is
  // used.
  return link.front() == '/' ? link : path;
}

}  // namespace

// Runs from the destructor and before move assignment takes over another handle. It leaves the
// object closed with nothing to remove, so a second call does nothing.
void File::release() {
  std::string name = path_;
  if (isOpen()) {
    // Has to come before the close: the /proc entry vanishes with the descriptor. After an
    // explicit close() only path_ is left to go by.
    if (remove_) name = currentName(fdOf(handle_), path_);
    ::close(fdOf(handle_));
  }
  handle_ = kClosed;
  if (remove_ && !name.empty()) ::unlink(name.c_str());
  remove_ = false;
}

Result<File> File::create(const std::string& path, unsigned mode) {
  // O_EXCL alone already refuses a link at path; O_NOFOLLOW says so to the reader.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    // createUnique() tries another name only for kind Exists, so this case is set apart from other
    // failures.
    if (errno == EEXIST) return fail(Error(systemError(EEXIST).text(), ErrorKind::Exists));
    return fail(systemError(errno));
  }
  return File(fd, path, true);
}

Result<File> File::openRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return fail(Error(systemError(ENOENT).text(), ErrorKind::Missing));
    return fail(systemError(errno));
  }
  return File(fd, path, false);
}

// Opens without O_CREAT, so a missing file is an error, and without O_TRUNC, so the bytes before
// offset survive.
Result<File> File::openAt(const std::string& path, uint64_t offset) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return fail(Error(systemError(ENOENT).text(), ErrorKind::Missing));
    return fail(systemError(errno));
  }
  // f owns the descriptor from here on, so the early returns below need no close of their own.
  File f(fd, path, true);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(systemError(errno));
  if (!S_ISREG(st.st_mode)) return fail(systemError(EINVAL));
  // With 100 bytes and offset 60, 60 remain; an offset past the end would grow the file with
  // zeros. ftruncate leaves the position at 0, hence the seek after it.
  if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) return fail(systemError(errno));
  if (auto sk = f.seek(offset); !sk) return fail(sk.error());
  return f;
}

Status File::seek(uint64_t offset) {
  if (::lseek(fdOf(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(systemError(errno));
  return {};
}

Status File::write(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fdOf(handle_), p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(systemError(errno));
    }
    // After a short write of 4 out of 10 bytes, p moves on by 4 and the next call gets the
    // remaining 6.
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// A short count is passed on as it is, so callers loop until 0; only an interrupted call is
// repeated here.
Result<size_t> File::read(void* data, size_t n) {
  for (;;) {
    ssize_t r = ::read(fdOf(handle_), data, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return fail(systemError(errno));
  }
}

// A file created with 0666 under umask 022 has 0644; fchmod ignores the umask and gives it the
// full 0666.
Status File::setMode(unsigned mode) {
  if (::fchmod(fdOf(handle_), static_cast<mode_t>(mode)) != 0) return fail(systemError(errno));
  return {};
}

Status File::unhide() { return {}; }

Status File::sync() {
  if (::fsync(fdOf(handle_)) != 0) return fail(systemError(errno));
  return {};
}

void File::startWriteback(uint64_t offset, uint64_t length) {
  (void)::sync_file_range(fdOf(handle_), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// POSIX_FADV_DONTNEED drops only clean pages, so the range is first written and waited for,
// including what startWriteback() began.
void File::finishWriteback(uint64_t offset, uint64_t length) {
  const int fd = fdOf(handle_);
  const auto off = static_cast<off_t>(offset);
  const auto len = static_cast<off_t>(length);
  (void)::sync_file_range(fd, off, len,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  (void)::posix_fadvise(fd, off, len, POSIX_FADV_DONTNEED);
}

Status File::close() {
  // Closing twice is a success, and remove_ is left alone, so the destructor still unlinks a file
  // that was not kept.
  if (!isOpen()) return {};
  // The descriptor is gone after close even when it reports an error (also EINTR).
  const int fd = fdOf(std::exchange(handle_, kClosed));
  if (::close(fd) != 0) return fail(systemError(errno));
  return {};
}

Result<bool> pathExists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  // A missing parent folder also gives ENOENT and so false; a parent that is a regular file gives
  // ENOTDIR and ends as an error.
  if (errno == ENOENT) return false;
  return fail(systemError(errno));
}

Result<FileStamp> fileStamp(const std::string& path) {
  struct stat st {};
  // lstat stamps a link itself, not its target.
  if (::lstat(path.c_str(), &st) != 0) return fail(systemError(errno));
  constexpr int64_t ns = 1000000000;
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  return FileStamp{static_cast<int64_t>(st.st_size), st.st_mtim.tv_sec * ns + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * ns + st.st_ctim.tv_nsec};
}

}  // namespace base
