/*
 * Checks base::File, which owns a file it has created and deletes it again when destroyed unless
 * keep() was called. The tests create files in a TempDir, let the File go out of scope and then
 * look at what the folder holds. They also cover exclusive creation, unique names, large writes,
 * modes under a umask, and failures forced through resource limits, folders and devices.
 */
#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the text is flushed and the file closed when the statement ends.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(File, CreateNeverOpensWhatIsThere) {
  TempDir dir;
  writeText(dir / "da.txt", "alt");
  // A link whose target does not exist: a plain create would follow it and make ziel-fehlt, so the
  // name itself must count as taken.
  fs::create_symlink(dir / "ziel-fehlt", dir / "link-ins-leere");
  fs::create_symlink(dir / "da.txt", dir / "link-auf-datei");
  fs::create_directory(dir / "ordner");
  struct Case {
    const char* name;
    bool ok;
  };
  for (const Case& c : {Case{"neu.txt", true}, Case{"da.txt", false}, Case{"link-ins-leere", false},
                        Case{"link-auf-datei", false}, Case{"ordner", false}}) {
    auto f = base::File::create(dir / c.name, 0600);
    EXPECT_EQ(bool(f), c.ok) << c.name;
    // Each refusal has the kind Exists, also for the folder and for the dangling link.
    if (!f) {
      EXPECT_TRUE(f.error().is(base::ErrorKind::Exists)) << c.name << ": " << f.error().text();
    }
  }
  // Nothing was written through the links.
  EXPECT_EQ(contentOf(dir / "da.txt"), "alt");
  EXPECT_FALSE(fs::exists(dir / "ziel-fehlt"));
}

TEST(File, CreateUniqueNamesAndRefusesAMissingFolder) {
  TempDir dir;
  auto a = base::File::createUnique(dir / ".teil-", ".part", 0600);
  auto b = base::File::createUnique(dir / ".teil-", ".part", 0600);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  const std::string name = fs::path(a->path()).filename().string();
  // 16 characters stand between prefix and suffix: 6 + 16 + 5 = 27 for this name.
  EXPECT_EQ(name.size(), std::string(".teil-").size() + 16 + std::string(".part").size()) << name;
  EXPECT_TRUE(name.starts_with(".teil-") && name.ends_with(".part")) << name;

  auto missing = base::File::createUnique(dir / "fehlt/x-", "", 0600);
  ASSERT_FALSE(missing);
  // A missing folder must not look like a name collision, which another random name could solve.
  EXPECT_FALSE(missing.error().is(base::ErrorKind::Exists));
}

TEST(File, WritesAllOfALargeBufferAndReadsItBack) {
  TempDir dir;
  // Not a multiple of any block size, larger than one call usually takes on a pipe.
  std::string data(24 * 1024 * 1024 + 7, '\0');
  // The shift by 9 changes the pattern every 512 bytes, so lost or swapped blocks show up in the
  // comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
  auto f = base::File::create(dir / "gross.bin", 0600);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write(data.data(), data.size()));
  ASSERT_TRUE(f->sync());
  ASSERT_TRUE(f->close());
  // keep() also works after close(); without it the File would still delete gross.bin when it is
  // destroyed.
  f->keep();

  auto in = base::File::openRead(dir / "gross.bin");
  ASSERT_TRUE(in);
  std::string back;
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto n = in->read(buf.data(), buf.size());
    ASSERT_TRUE(n);
    // Zero bytes read means the end of the file; an error would have stopped at the assertion
    // above.
    if (*n == 0) break;
    back.append(buf.data(), *n);
  }
  EXPECT_EQ(back.size(), data.size());
  // Compared inside EXPECT_TRUE so that a failure does not print 24 MiB of data.
  EXPECT_TRUE(back == data);
}

TEST(File, RemovedUnlessKept) {
  struct Case {
    const char* name;
    void (*use)(base::File& f, const std::string& dir);
    const char* stays;  // the file that must be there afterwards, relative to dir, or ""
  };
  const Case cases[] = {
      {"offen verlassen (Fehlerweg)", [](base::File& f, const std::string&) { (void)f.write("halb", 4); }, ""},
      {"geschlossen, nicht behalten", [](base::File& f, const std::string&) { (void)f.close(); }, ""},
      {"behalten", [](base::File& f, const std::string&) { f.keep(); }, "datei"},
      {"behalten und umbenannt",
       [](base::File& f, const std::string& dir) {
         (void)f.close();
         // Renamed behind the File's back: f still has the old path, and keep() afterwards gives
         // up the deletion.
         fs::rename(f.path(), dir + "/neu");
         f.keep();
       },
       "neu"},
      {"weitergegeben und behalten",
       [](base::File& f, const std::string&) {
         // Ownership moves to other, which dies at the end of the lambda; the emptied f must not
         // delete the file later.
         base::File other = std::move(f);
         other.keep();
       },
       "datei"},
      {"weitergegeben, nicht behalten",
       [](base::File& f, const std::string&) {
         base::File other;
         // Move assignment into an empty File: other now deletes the file when the lambda ends,
         // and f has nothing left to do.
         other = std::move(f);
       },
       ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    {
      auto f = base::File::create(dir / "datei", 0600);
      ASSERT_TRUE(f) << c.name;
      c.use(*f, dir.path());
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    // An empty stays means that the folder must be empty.
    if (*c.stays) {
      EXPECT_EQ(left, std::vector<std::string>{c.stays}) << c.name;
    } else {
      EXPECT_TRUE(left.empty()) << c.name;
    }
  }
}

TEST(File, AFileNotKeptIsRemovedAlsoAfterItsFolderMoved) {
  // The user moves the save folder while a file is being received into it.
  TempDir dir;
  fs::create_directory(dir / "empfangen");
  {
    auto f = base::File::create(dir / "empfangen/.tarnwick-0123456789abcdef.part", 0600);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("halb", 4));
    // From here on the path the File was created with no longer exists, so deleting by that path
    // alone would leave the half file behind in verschoben.
    fs::rename(dir / "empfangen", dir / "verschoben");
  }
  EXPECT_TRUE(fs::is_empty(dir / "verschoben"));
}

TEST(File, SetModeIgnoresTheUmask) {
  TempDir dir;
  // The umask belongs to the whole process; it is put back before the first assertion that could
  // leave the test.
  const mode_t old = ::umask(077);
  auto f = base::File::create(dir / "datei", 0644);
  ::umask(old);
  ASSERT_TRUE(f);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "datei").c_str(), &st), 0);
  // create() is subject to the umask: 0644 without the bits of 077 is 0600. setMode() below then
  // sets exactly 0644.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_TRUE(f->setMode(0644));
  ASSERT_EQ(::stat((dir / "datei").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(File, ReportsFailures) {
  TempDir dir;
  // A write that stops part-way (the file size limit) and then fails with an error.
  {
    auto f = base::File::create(dir / "begrenzt", 0600);
    ASSERT_TRUE(f);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ ends the process by default; when it is ignored, the write beyond the limit returns
    // an error instead.
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, to 1 MiB, because an unprivileged process may raise it again
    // up to the hard limit. The 3 MiB write therefore stops after its first third.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string data(3 << 20, 'x');
    auto st = f->write(data.data(), data.size());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(st);
    EXPECT_EQ(fs::file_size(dir / "begrenzt"), 1u << 20);  // the first, short write went through
  }
  // The File was not kept, so the failed write leaves nothing behind once the scope has ended.
  EXPECT_FALSE(fs::exists(dir / "begrenzt"));

  // Reading a folder, a file that is not there, syncing a device that cannot.
  auto folder = base::File::openRead(dir.path());
  // On Linux a folder can be opened for reading; only the read itself fails.
  ASSERT_TRUE(folder);
  char c;
  EXPECT_FALSE(folder->read(&c, 1));
  auto missing = base::File::openRead(dir / "fehlt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(base::ErrorKind::Missing));
  auto device = base::File::openRead("/dev/full");
  ASSERT_TRUE(device);
  EXPECT_FALSE(device->sync()) << "a device without fsync";

  // Closing twice: the second has nothing to close.
  auto f = base::File::create(dir / "zweimal", 0600);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->close());
  EXPECT_FALSE(f->isOpen());
  EXPECT_TRUE(f->close());
}
