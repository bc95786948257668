#pragma once
// Part files of broken uploads that the receiver keeps, so that the sender can go on
// where it stopped: each is bound to the sending device and to its file, listed in a
// small index, and kept for a day within a total size, the oldest going first.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/file.h"
#include "core/digest.h"

namespace core {

inline constexpr std::chrono::hours kKeptAge{24};
inline constexpr int64_t kKeptBytes = int64_t{64} << 30;

// Which file a part belongs to: the sending device and the file as its offer named it.
struct PartOwner {
  std::string Fingerprint;
  std::string Dir;
  std::string Name;
  int64_t Size = 0;
  std::string Key;  // the sender's identification of its file
  bool operator==(const PartOwner&) const = default;
};

struct KeptPart {
  PartOwner Owner;
  std::string Path;  // the hidden part file
  int64_t Bytes = 0;
  std::chrono::system_clock::time_point Changed{};  // its last write
  bool InUse = false;                               // an upload writes it or may go on from it
  // Its size and times are still those our last upload to it left: nobody has changed
  // it since (claim only).
  bool Unchanged = false;
};

class KeptParts {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // index is the file that lists the parts (read now); without one nothing is kept.
  explicit KeptParts(
      std::string index, int64_t maxBytes = kKeptBytes, std::chrono::system_clock::duration maxAge = kKeptAge,
      Clock now = [] { return std::chrono::system_clock::now(); });
  KeptParts(const KeptParts&) = delete;
  KeptParts& operator=(const KeptParts&) = delete;

  bool enabled() const { return !index_.empty(); }

  // A part file about to be written for owner, in use until release: listed before its
  // first byte, so that a receiver killed while writing finds it again.
  void add(const PartOwner& owner, const std::string& path);
  // The part kept for owner, without claiming it (what an offer's question tells).
  std::optional<KeptPart> find(const PartOwner& owner);
  // The part kept for owner, in use until release; nothing when there is none, it is in
  // use, or it has expired (it goes then).
  std::optional<KeptPart> claim(const PartOwner& owner);
  // The upload on path ended, or an offer gives back what it claimed. keep: it stays
  // listed for a later one; otherwise its entry goes (the file is the caller's to remove).
  void release(const std::string& path, bool keep);
  // The upload that wrote the part at path broke (the file is closed): it stays listed
  // for a later one, with its size and times for claim's Unchanged, and with the
  // SHA-256 state of its first hashed bytes when that is all of it (in memory only).
  void left(const std::string& path, std::optional<Sha256> hash, int64_t hashed);
  // The SHA-256 state of the part at path, claimed, when its upload left one and the
  // part is as that upload left it.
  std::optional<Sha256> hashOf(const std::string& path);
  // Whether an upload still writes a part for owner (its sender may have gone a moment ago).
  bool writing(const PartOwner& owner);
  // The file of owner arrived whole from the part at path: its entry goes, and so do other
  // parts of the same file, which nothing can resume any more.
  void placed(const std::string& path, const PartOwner& owner);
  // Removes the part at path and its entry, in use or not.
  void drop(const std::string& path) { removeAll({path}); }
  // Removes the parts past their age and, while all together exceed the size bound, the
  // oldest; parts in use stay. Gives how many went.
  size_t prune();
  // Every kept part, oldest first.
  std::vector<KeptPart> list();
  // Removes every part not in use; gives how many went.
  size_t clear();
  // The listed part files, which the sweep of leftovers must leave alone.
  std::set<std::string> paths();

 private:
  struct Entry {
    PartOwner owner;
    bool busy = false;
    std::optional<base::FileStamp> written{};  // as the upload that wrote it left it
    std::optional<Sha256> hash{};              // of all its bytes, as written
  };
  void save();
  // Bytes and last write of each listed path (no lock held: file calls).
  static std::optional<KeptPart> stat(const std::string& path, const PartOwner& owner, bool inUse = false);
  // Drops the entries of paths and removes their files.
  size_t removeAll(const std::vector<std::string>& paths);

  const std::string index_;
  const int64_t maxBytes_;
  const std::chrono::system_clock::duration maxAge_;
  const Clock now_;
  std::mutex mu_;                         // guards entries_
  std::map<std::string, Entry> entries_;  // by part file
  std::mutex saveMu_;                     // orders the index writes
};

}  // namespace core
