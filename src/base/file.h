#pragma once
// One open file, the program's only door to the system's file calls: created exclusively
// or opened for reading, written whole, flushed, closed with its error reported, and a
// created file removed again unless the caller keeps it. file_posix.cpp and
// file_windows.cpp (UTF-8 paths become UTF-16 there) hold the system calls.
//
//   auto f = base::File::create(path, 0600);       // never an existing file or a link
//   if (!f) return fail(f.error());
//   if (auto st = f->write(data, n); !st) return st;  // the file goes with f
//   if (auto st = f->close(); !st) return st;
//   f->keep();                                        // now it stays

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes the file (an error is lost: call close() to see it) and removes a created
  // file that was not kept.
  ~File();

  // A new file at path, opened for writing. Never opens an existing file and never
  // follows a link at path: either gives an error of kind Exists. mode is the POSIX
  // permission of the new file, reduced by the umask (ignored on Windows).
  static Result<File> create(const std::string& path, unsigned mode);

  // A new file "<stem><16 random hex digits><suffix>", trying other names while one is
  // taken.
  static Result<File> createUnique(const std::string& stem, std::string_view suffix, unsigned mode);

  // An existing file for reading. A file that is not there gives an error of kind Missing.
  static Result<File> openRead(const std::string& path);

  // An existing regular file (never through a link) for writing on at offset: what lies
  // past offset is cut off. Like a created file, it is removed unless kept.
  static Result<File> openAt(const std::string& path, uint64_t offset);

  bool isOpen() const { return handle_ != kClosed; }
  const std::string& path() const { return path_; }

  // Writes all n bytes, however many calls that takes (interrupted and short writes
  // are continued). Large blocks are fine: the system gets them in one call each where
  // it takes them.
  Status write(const void* data, size_t n);
  Status write(std::string_view data) { return write(data.data(), data.size()); }

  // Up to n bytes from the current position; 0 only at the end of the file.
  Result<size_t> read(void* data, size_t n);

  // Moves the position for the next read or write.
  Status seek(uint64_t offset);

  // Sets the permission to exactly mode, regardless of the umask (nothing on Windows).
  Status setMode(unsigned mode);

  // A created file whose name begins with a dot is hidden: by its name on POSIX, by the
  // hidden attribute on Windows. Before it is renamed to a plain name, this clears the
  // attribute (nothing on POSIX, where the new name shows it).
  Status unhide();

  // Flushes written data to the disk.
  Status sync();

  // Write-behind for a large file, so that sync() at its end has little left to do and
  // the file does not fill the page cache: startWriteback hands [offset, offset + length)
  // (length 0: to the end) to the disk without waiting; finishWriteback waits until such
  // a range is written and lets the system drop its cached pages. Hints only (nothing on
  // Windows, whose cache manager writes behind on its own): a failed write shows in sync().
  void startWriteback(uint64_t offset, uint64_t length);
  void finishWriteback(uint64_t offset, uint64_t length);

  // Closes the file and reports what the system says then: some file systems report
  // a failed write only here. A created file is still removed later unless kept.
  Status close();

  // A created file stays when this object goes (also after it was renamed elsewhere:
  // nothing is removed then either).
  void keep() { remove_ = false; }

 private:
  // An int descriptor on POSIX, a HANDLE on Windows; both use -1 for "none".
  static constexpr std::intptr_t kClosed = -1;

  File(std::intptr_t handle, std::string path, bool remove)
      : handle_(handle), path_(std::move(path)), remove_(remove) {}
  void release();  // close without a report, remove unless kept

  std::intptr_t handle_ = kClosed;
  std::string path_;
  bool remove_ = false;  // a created file not yet kept
};

// Reads a whole file. A file that is not there gives an error of kind Missing.
Result<std::string> readFile(const std::string& path);

// Whether anything is at path; a link counts even when it leads nowhere.
Result<bool> pathExists(const std::string& path);

// What changes whenever a file is written: its size, its last write and its last change
// (which no program can set back), to the system's precision.
struct FileStamp {
  int64_t size = 0;
  int64_t written = 0;  // in the system's own units
  int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};
Result<FileStamp> fileStamp(const std::string& path);

}  // namespace base
