// Install against a fake program file in a temporary program folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/atomicfile.h"
#include "base/file.h"
#include "brand/update.h"
#include "brand/ziputil.h"
#include "support/tempdir.h"
#include "testserver.h"
#include "testzip.h"

namespace fs = std::filesystem;

namespace {

// The fixture's server and client both use this authority, so its downloads pass the certificate
// check.
const TestCert& testCA() {
  static const TestCert ca = makeTestCA();
  return ca;
}

std::string read(const std::string& path) {
  auto b = base::readFile(path);
  // A missing file gives a marker text, so a comparison fails with a readable message instead of
  // dereferencing a failed result.
  return b ? *b : std::string("<fehlt>");
}

// Names in a folder, sorted.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The iterator promises no order, so sorting is needed to compare with fixed lists. Capitals
  // sort before small letters. Names with a leading dot are included, which is how a leftover
  // ".tarnwick-new-" file would show up.
  std::sort(names.begin(), names.end());
  return names;
}

// GoogleTest builds a new fixture for each test, so each one has its own server and folder. The
// order of the members matters: folder is made from root and program from folder, so they must
// stay declared in this order.
struct InstallFixture : ::testing::Test {
  TestServer server{testCA()};
  TempDir root;
  std::string folder = root / "Programm";
  std::string program = folder + "/Tarnwick";
  const std::string oldProgram = "#!/bin/sh\necho alt\n";
  // The text is split after "\x7f" because a hex escape takes in all hex digits that follow.
  // Written in one piece, the E of ELF would become part of the number.
  const std::string newProgram = std::string(
                                     "\x7f"
                                     "ELF neue Version ") +
                                 std::string(700000, 'n');
  // The options have to be filled in before the client is built, so a lambda called on the spot
  // initialises the member.
  brand::HttpClient client = [] {
    brand::HttpOptions o;
    o.ExtraRootsPEM = testCA().certPEM;
    return brand::HttpClient(o);
  }();

  void SetUp() override {
    fs::create_directories(folder);
    // Mode 0700 differs on purpose from the 0755 expected after an install, so that check cannot
    // pass on the old file's mode. If this ASSERT fails, GoogleTest skips the test body.
    ASSERT_TRUE(base::writeFileAtomic(program, oldProgram, 0700));
  }

  // Serves an archive at /t.zip and returns the offer for it.
  brand::Offer serve(const std::string& archive) {
    server.set("/t.zip", archive);
    brand::Offer o;
    o.Version = "1.0.5";
    o.Commit = "abcdef1234";
    o.URL = server.url("/t.zip");
    // Checksum and size are taken from the archive itself, so the offer is valid as returned.
    // Tests that need a mismatch change the reply or the offer afterwards.
    o.Sha256 = brand::sha256Hex(archive);
    o.Size = static_cast<int64_t>(archive.size());
    o.Label = "1.0.5";
    return o;
  }

  // The path of the program is passed in, so the install works on the fake file and not on the
  // running test program.
  base::Status install(const brand::Offer& o, const brand::Progress& p = nullptr) {
    return brand::installWith(base::Context::background(), o, p, client, program);
  }

  void expectUntouched(const std::string& what) {
    EXPECT_EQ(read(program), oldProgram) << what;
    // The listing must match exactly, so one leftover download or unpacked file is enough to fail.
    EXPECT_EQ(listing(folder), std::vector<std::string>{"Tarnwick"}) << what << ": temporary files left behind";
  }
};

}  // namespace

TEST_F(InstallFixture, ReplacesTheProgramFile) {
  // The program comes last, behind a text file and the Windows program, so the search has to pass
  // over members that do not match.
  const std::string archive = makeZip({{"Tarnwick/LIESMICH.txt", "lies mich"},
                                       {"Tarnwick/Tarnwick.exe", "windows"},
                                       {"Tarnwick/Tarnwick", newProgram}});
  brand::Offer o = serve(archive);
  std::vector<std::pair<int64_t, int64_t>> calls;
  auto st = install(o, [&](int64_t done, int64_t total) { calls.emplace_back(done, total); });
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(read(program), newProgram);
  struct stat s {};
  ASSERT_EQ(::stat(program.c_str(), &s), 0);
  // The mask removes the file type from st_mode but keeps the set-uid, set-gid and sticky bits, so
  // those must be clear too.
  EXPECT_EQ(s.st_mode & 07777, 0755u);
  EXPECT_EQ(listing(folder), std::vector<std::string>{"Tarnwick"});

  // Progress: growing by at most 256 KiB a call, ending at the size, total always the size.
  ASSERT_FALSE(calls.empty());
  // Starting at zero means that the first call must already report some bytes. For a size of
  // 600000, calls with 262144, 524288 and 600000 would pass; a closing call that repeats 600000
  // would fail, as each value must exceed the one before.
  int64_t last = 0;
  for (const auto& [done, total] : calls) {
    EXPECT_EQ(total, o.Size);
    EXPECT_GT(done, last);
    EXPECT_LE(done - last, static_cast<int64_t>(brand::kInstallPiece));
    last = done;
  }
  EXPECT_EQ(last, o.Size);
}

TEST_F(InstallFixture, EarlierNameAndCapitalChecksum) {
  brand::Offer o = serve(makeZip({{"Brisken/Brisken", newProgram}}));
  // A checksum in capitals must be accepted as well. The cast to unsigned char is needed because
  // toupper is undefined for negative values.
  for (auto& c : o.Sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto st = install(o);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(read(program), newProgram);
}

TEST_F(InstallFixture, FirstMatchingMemberWins) {
  // Both names are accepted ones, so the order in the archive decides. The short text also shows
  // that the member's content need not look like a program.
  brand::Offer o = serve(makeZip({{"Tarnwick/Tarnwick", "erste"}, {"Brisken/Brisken", "zweite"}}));
  ASSERT_TRUE(install(o));
  EXPECT_EQ(read(program), "erste");
}

TEST_F(InstallFixture, FollowsTheSymbolicLinkToTheProgram) {
  // The caller resolves links; the resolved file is replaced, the link stays.
  fs::create_symlink(program, root / "Verknüpfung");
  const std::string archive = makeZip({{"Tarnwick/Tarnwick", newProgram}});
  ASSERT_TRUE(install(serve(archive)));
  // Install is given the real path, so the rename happens behind the link, and reading through the
  // link yields the new content.
  EXPECT_TRUE(fs::is_symlink(root / "Verknüpfung"));
  EXPECT_EQ(read(root / "Verknüpfung"), newProgram);
}

TEST_F(InstallFixture, RefusedDownloads) {
  const std::string good = makeZip({{"Tarnwick/Tarnwick", newProgram}});
  struct Case {
    std::string name;
    TestServer::Reply reply;
    std::string want;  // exact, or "" for a transport error
    int64_t sizeDelta = 0;
  };
  // The first three change the length, and all of them report the same checksum message. The
  // altered byte keeps the length, so only the hash can reveal it. The oversized reply adds three
  // whole pieces, 786432 bytes, beyond what was announced.
  const std::vector<Case> cases = {
      {"one byte short", TestServer::ok(good.substr(0, good.size() - 1)),
       "Download beschädigt (Prüfsumme stimmt nicht)"},
      {"one byte more", TestServer::ok(good + "x"), "Download beschädigt (Prüfsumme stimmt nicht)"},
      {"much more than announced", TestServer::ok(good + std::string(3 * brand::kInstallPiece, 'x')),
       "Download beschädigt (Prüfsumme stimmt nicht)"},
      {"altered byte", TestServer::ok(std::string(good).replace(good.size() / 2, 1, "\x01")),
       "Download beschädigt (Prüfsumme stimmt nicht)"},
      {"404", TestServer::status(404, "nicht da"), "Download: 404 Not Found"},
      {"503", TestServer::status(503, ""), "Download: 503 Service Unavailable"},
      {"connection cut", TestServer::cut(good, good.size() / 2), ""},
  };
  for (const auto& c : cases) {
    brand::Offer o = serve(good);
    // This replaces the reply that serve has just registered, while the offer still describes the
    // good archive.
    server.set("/t.zip", c.reply);
    auto st = install(o);
    ASSERT_FALSE(st) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(st.error().text(), c.want) << c.name;
    }
    // The cases share one folder, so anything left behind by one of them is caught before the next
    // begins.
    expectUntouched(c.name);
  }
}

TEST_F(InstallFixture, RefusedArchives) {
  struct Case {
    std::string name;
    std::string archive;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"not a zip", "Das ist kein ZIP, aber Größe und Prüfsumme stimmen.", "Update ist kein gültiges ZIP"},
      {"only the Windows program", makeZip({{"Tarnwick/Tarnwick.exe", "MZ"}}),
       "Update enthält keine Programmdatei für linux"},
      {"wrong folder", makeZip({{"Tarnwick", newProgram}, {"x/Tarnwick/Tarnwick", newProgram}}),
       "Update enthält keine Programmdatei für linux"},
      {"other case", makeZip({{"tarnwick/tarnwick", newProgram}}), "Update enthält keine Programmdatei für linux"},
      {"zero bytes", "", ""},
  };
  for (const auto& c : cases) {
    // Here checksum and size match the archive, so the download passes and the refusal comes from
    // looking into the archive. Names are compared as a whole: a bare "Tarnwick" and
    // "x/Tarnwick/Tarnwick" both fail. For the empty archive only the failure is checked, not its
    // text.
    auto st = install(serve(c.archive));
    ASSERT_FALSE(st) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(st.error().text(), c.want) << c.name;
    }
    expectUntouched(c.name);
  }
}

TEST_F(InstallFixture, UnwritableProgramFolder) {
  brand::Offer o = serve(makeZip({{"Tarnwick/Tarnwick", newProgram}}));
  // A program path whose folder does not exist cannot take the temporary file.
  auto st = brand::installWith(base::Context::background(), o, nullptr, client, root / "fehlt/Tarnwick");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("Programmordner nicht beschreibbar: ")) << st.error().text();
  // The system's own error has to stay attached beneath the message.
  ASSERT_NE(st.error().cause(), nullptr);
  EXPECT_TRUE(server.requests().empty()) << "nothing is downloaded first";
  // Root may write in spite of the permission bits, so this part makes sense only for an ordinary
  // user.
  if (::geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    auto ro = install(o);
    // Write access comes back before the ASSERT, which may leave the test; otherwise the temporary
    // folder could not be emptied.
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(ro);
    EXPECT_TRUE(ro.error().text().starts_with("Programmordner nicht beschreibbar: ")) << ro.error().text();
  }
}

TEST_F(InstallFixture, CancelledDownloadLeavesNothing) {
  brand::Offer o = serve(makeZip({{"Tarnwick/Tarnwick", newProgram}}));
  server.set("/t.zip", TestServer::hang());
  auto ctx = base::Context::withTimeout(base::Context::background(), std::chrono::milliseconds(300));
  auto st = brand::installWith(ctx, o, nullptr, client, program);
  ASSERT_FALSE(st);
  // The kind of error has to come through installWith unchanged, so a caller can tell a timeout
  // from a damaged download.
  EXPECT_TRUE(st.error().is(base::ErrorKind::Timeout)) << st.error().text();
  expectUntouched("cancelled");
}

TEST(Extract, MemberAbove512MiBIsRefusedNotCut) {
  TempDir dir;
  const std::string archive = dir / "gross.zip";
  // Just one byte above the limit, 536870913 in all, so the test pins the exact border.
  ASSERT_TRUE(writeZipWithZeros(archive, "Tarnwick/Tarnwick", brand::kProgramFileLimit + 1));
  auto r = brand::extract(archive, dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Programmdatei im Update ist größer als 512 MiB – Update abgelehnt");
  // The part already unpacked must be gone; just the archive remains.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"gross.zip"});
}

TEST(Extract, WritesAHiddenNewFile) {
  TempDir dir;
  const std::string archive = dir / "u.zip";
  ASSERT_TRUE(base::writeFileAtomic(archive, makeZip({{"Tarnwick/Tarnwick", "inhalt"}}), 0600));
  auto r = brand::extract(archive, dir.path());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(fs::path(*r).filename().string().starts_with(".tarnwick-new-")) << *r;
  // The new file has to lie in the folder that was asked for, because a rename replaces a file in
  // one step only within the same file system.
  EXPECT_EQ(fs::path(*r).parent_path(), fs::path(dir.path()));
  EXPECT_EQ(read(*r), "inhalt");
  auto missing = brand::extract(dir / "fehlt.zip", dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Update ist kein gültiges ZIP");
}

TEST(IsBinaryInZip, Table) {
  struct Case {
    const char* name;
    bool want;
  };
  // The whole name has to match exactly: case, a trailing space, a leading slash and a backslash
  // all count. "Brisken/Tarnwick" shows that folder and file must belong to the same pair.
  const Case cases[] = {
      {"Tarnwick/Tarnwick", true},
      {"Brisken/Brisken", true},
      {"Tarnwick/Tarnwick.exe", false},
      {"Brisken/Brisken.exe", false},
      {"tarnwick/Tarnwick", false},
      {"Tarnwick/Tarnwick ", false},
      {"/Tarnwick/Tarnwick", false},
      {"Tarnwick\\Tarnwick", false},
      {"Tarnwick", false},
      {"Brisken/Tarnwick", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(brand::isBinaryInZip(c.name), c.want) << c.name;
  EXPECT_EQ(brand::platformWord(), "linux");
}

TEST(CleanupOld, RemovesOnlyOldProgramFiles) {
  TempDir dir;
  const std::string program = dir / "Tarnwick.exe";
  // What gets removed is the program's own name followed by ".old-" and anything after it, even
  // nothing. Without the hyphen, with another program name or in other case, a file stays.
  for (const char* name : {"Tarnwick.exe", "Tarnwick.exe.old-1700000000", "Tarnwick.exe.old-", "Tarnwick.exe.old",
                           "Tarnwick.exe.older", "Anderes.exe.old-1", "tarnwick.exe.old-1"}) {
    ASSERT_TRUE(base::writeFileAtomic(dir / name, "x", 0600));
  }
  brand::cleanupOldAt(program);
  // The extra parentheses are needed: the macro would otherwise take the commas inside the braces
  // as separators between its arguments.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"Anderes.exe.old-1", "Tarnwick.exe", "Tarnwick.exe.old",
                                                           "Tarnwick.exe.older", "tarnwick.exe.old-1"}));
  brand::cleanupOldAt(dir / "fehlt/Tarnwick");  // errors are ignored
}

TEST(RenameAside, WindowsWayOfReplacing) {
  TempDir dir;
  const std::string program = dir / "Tarnwick.exe";
  const std::string fresh = dir / ".tarnwick-new-abc";
  ASSERT_TRUE(base::writeFileAtomic(program, "alt", 0700));
  ASSERT_TRUE(base::writeFileAtomic(fresh, "neu", 0700));
  // Two renames in this order: the program moves to its name plus ".old-" and the given number,
  // then the new file takes the freed name. This works where a running program file can be renamed
  // but not overwritten.
  auto st = brand::renameAside(fresh, program, 1700000000);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(read(program), "neu");
  EXPECT_EQ(read(program + ".old-1700000000"), "alt");
  EXPECT_FALSE(fs::exists(fresh));
  // The next start cleans up.
  brand::cleanupOldAt(program);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"Tarnwick.exe"});
}

TEST(RenameAside, FailedSecondRenamePutsTheOldFileBack) {
  TempDir dir;
  const std::string program = dir / "Tarnwick.exe";
  ASSERT_TRUE(base::writeFileAtomic(program, "alt", 0700));
  // The new file does not exist, so the first rename succeeds and the second fails. The first must
  // then be undone, or there would be no program left to start.
  auto st = brand::renameAside(dir / ".tarnwick-new-fehlt", program, 1700000001);
  ASSERT_FALSE(st);
  EXPECT_EQ(read(program), "alt");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"Tarnwick.exe"});

  // With no program file, the very first rename fails and there is nothing to undo.
  auto first = brand::renameAside(dir / "x", dir / "fehlt.exe", 1);
  EXPECT_FALSE(first);
}
