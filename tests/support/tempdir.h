#pragma once
// A temporary folder removed with everything in it when the test ends.

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

class TempDir {
 public:
  // A new folder of a random name (created only if it did not exist, as mkdtemp does,
  // but on every platform).
  TempDir() {
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = "tarnwick-test-";
      for (int i = 0; i < 10; ++i) name += kDigits[rd() % (sizeof kDigits - 1)];
      const auto dir = std::filesystem::temp_directory_path() / name;
      std::error_code ec;
      if (std::filesystem::create_directory(dir, ec) && !ec) {
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        path_ = dir.generic_string();
        return;
      }
    }
    std::abort();
  }
  ~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A path as the system spells it (backslashes on Windows): compares a path the program
// made with one a test joined with '/'.
inline std::string systemPath(const std::string& p) { return std::filesystem::path(p).lexically_normal().string(); }
