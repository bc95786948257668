// Windows: an update replaces a program file that is in use. The fake program is a copy
// of this test program, started suspended, so the system holds its image exactly as it
// holds a running Tarnwick.exe: it can be renamed but not overwritten or deleted.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/atomicfile.h"
#include "base/file.h"
#include "base/path.h"
#include "base/wintext.h"
#include "brand/update.h"
#include "brand/ziputil.h"
#include "support/tempdir.h"
#include "testserver.h"
#include "testzip.h"

namespace fs = std::filesystem;

namespace {

const TestCert& testCA() {
  static const TestCert ca = makeTestCA();
  return ca;
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(base::fsPath(dir))) names.push_back(base::pathText(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

std::string thisProgram() {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return base::narrow(std::wstring_view(buf, n));
}

// A process of the program file at path that never runs a single instruction.
struct SuspendedProcess {
  PROCESS_INFORMATION pi{};
  bool started = false;

  explicit SuspendedProcess(const std::string& path) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring cmd = L"\"" + base::wide(path) + L"\"";
    started = CreateProcessW(base::wide(path).c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                             nullptr, &si, &pi) != 0;
  }
  void end() {
    if (!started) return;
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    started = false;
  }
  ~SuspendedProcess() { end(); }
};

}  // namespace

TEST(InstallOnWindows, ReplacesTheRunningProgramAndKeepsTheOldOneAside) {
  TestServer server{testCA()};
  TempDir root;
  const std::string folder = root / "Programme Müller";  // a folder name outside plain ASCII
  const std::string program = folder + "/Tarnwick.exe";
  fs::create_directories(base::fsPath(folder));
  fs::copy_file(base::fsPath(thisProgram()), base::fsPath(program));
  const auto oldProgram = base::readFile(program);
  ASSERT_TRUE(oldProgram);

  SuspendedProcess running(program);
  ASSERT_TRUE(running.started) << base::windowsError(GetLastError()).text();
  // What the update has to work around: the file in use cannot be deleted.
  if (DeleteFileW(base::wide(program).c_str())) {
    GTEST_SKIP() << "skipped: this system lets a running program file be deleted, so the test shows nothing";
  }

  const std::string newProgram = std::string("MZ neue Version ") + std::string(300000, 'n');
  const std::string archive = makeZip({{"Tarnwick/Tarnwick", "linux"}, {"Tarnwick/Tarnwick.exe", newProgram}});
  server.set("/t.zip", archive);
  brand::Offer offer;
  offer.Version = "1.0.5";
  offer.URL = server.url("/t.zip");
  offer.Sha256 = brand::sha256Hex(archive);
  offer.Size = static_cast<int64_t>(archive.size());
  brand::HttpOptions options;
  options.ExtraRootsPEM = testCA().certPEM;
  brand::HttpClient client(options);

  auto st = brand::installWith(base::Context::background(), offer, nullptr, client, program);
  ASSERT_TRUE(st) << st.error().text();

  EXPECT_EQ(base::readFile(program).value_or("<fehlt>"), newProgram);
  auto names = listing(folder);
  ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
  EXPECT_EQ(names[0], "Tarnwick.exe");
  ASSERT_TRUE(names[1].starts_with("Tarnwick.exe.old-")) << names[1];
  EXPECT_EQ(base::readFile(folder + "/" + names[1]).value_or(""), *oldProgram) << "the old program is kept aside";

  // The next start removes what was moved aside once it no longer runs.
  brand::cleanupOldAt(program);
  EXPECT_EQ(listing(folder).size(), 2u) << "the old program still runs";
  running.end();
  brand::cleanupOldAt(program);
  EXPECT_EQ(listing(folder), std::vector<std::string>{"Tarnwick.exe"});
}

TEST(InstallOnWindows, AWrongChecksumChangesNothing) {
  TestServer server{testCA()};
  TempDir root;
  const std::string program = root / "Tarnwick.exe";
  ASSERT_TRUE(base::writeFileAtomic(program, "MZ alt", 0700));
  const std::string archive = makeZip({{"Tarnwick/Tarnwick.exe", "MZ neu"}});
  server.set("/t.zip", archive);
  brand::Offer offer;
  offer.Version = "1.0.5";
  offer.URL = server.url("/t.zip");
  offer.Sha256 = brand::sha256Hex(archive + "x");
  offer.Size = static_cast<int64_t>(archive.size());
  brand::HttpOptions options;
  options.ExtraRootsPEM = testCA().certPEM;
  brand::HttpClient client(options);

  auto st = brand::installWith(base::Context::background(), offer, nullptr, client, program);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Download beschädigt (Prüfsumme stimmt nicht)");
  EXPECT_EQ(base::readFile(program).value_or(""), "MZ alt");
  EXPECT_EQ(listing(root.path()), std::vector<std::string>{"Tarnwick.exe"});
}
