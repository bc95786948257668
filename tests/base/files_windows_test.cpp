// The Windows file helpers under Wine: the data folder's access list, renames while
// someone else holds a file, hidden temporary files, reading what others write.
#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/atomicfile.h"
#include "base/file.h"
#include "base/folder.h"
#include "base/privatedir.h"
#include "base/winacl.h"
#include "base/wintext.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;

std::wstring w(const std::string& s) { return base::wide(s); }

// The current user as "S-1-5-...".
std::wstring userSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // The first call has no buffer and fails on purpose; it only stores the size needed. The second
  // one fills the buffer.
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buf.data(), size, &size));
  CloseHandle(token);
  wchar_t* text = nullptr;
  // The SID pointer leads into buf, so buf has to live until the text has been made.
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text));
  std::wstring out = text;
  LocalFree(text);
  return out;
}

// What readAcl found. present is false when the object has no access list, which on Windows means
// full access for everyone, not none.
struct Acl {
  bool isProtected = false;
  bool present = false;
  // Allowing entries as "SID:mask:flags".
  std::vector<std::wstring> allowed;
};

// The access list the system returns for path.
Acl readAcl(const std::string& path) {
  // dacl points into the block that sd receives and is not an allocation of its own.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  Acl out;
  const DWORD got = GetNamedSecurityInfoW(w(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                          &dacl, nullptr, &sd);
  EXPECT_EQ(got, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  if (got != ERROR_SUCCESS) return out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  out.isProtected = (control & SE_DACL_PROTECTED) != 0;
  out.present = dacl != nullptr;
  // The loop is passed over for a missing list, so allowed then stays empty and only present tells
  // the cases apart.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* head = static_cast<ACE_HEADER*>(ace);
    // Only plain allowing entries are collected; denying ones and other types are left out.
    if (head->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    wchar_t* text = nullptr;
    // The SID is stored inside the entry, beginning at SidStart, so its address serves as the SID
    // pointer.
    ConvertSidToStringSidW(&allow->SidStart, &text);
    // Of the flags only the two for inheritance by files and folders are kept, with the values 1
    // and 2. SYSTEM with full access to a folder and all in it reads "S-1-5-18:2032127:3".
    out.allowed.push_back(std::wstring(text) + L":" + std::to_wstring(allow->Mask) + L":" +
                          std::to_wstring(head->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)));
    LocalFree(text);
  }
  return out;
}

// A security descriptor from SDDL, freed with LocalFree.
PSECURITY_DESCRIPTOR fromSddl(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
      << GetLastError();
  return sd;
}

// Gives path the access list written in SDDL. Wine keeps of it what file modes can
// say: the owner's entry and Everyone's.
void setAcl(const std::string& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR sd = fromSddl(sddl);
  // An assertion in a helper returns from the helper only; the calling test goes on.
  ASSERT_NE(sd, nullptr);
  const BOOL ok = SetFileSecurityW(w(path).c_str(), DACL_SECURITY_INFORMATION, sd);
  // Freed before the result is checked, because ASSERT_TRUE may return.
  LocalFree(sd);
  ASSERT_TRUE(ok) << path;
}

// Opens path the way another program would, with the given sharing.
HANDLE holdOpen(const std::string& path, DWORD access, DWORD share) {
  // Gives INVALID_HANDLE_VALUE on failure, not null. The caller closes the handle, and until then
  // the sharing given here limits what others can open.
  return CreateFileW(w(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TEST(PrivateDir, DataFolderIsMadeForTheUserAlone) {
  TempDir root;
  // Two levels are missing, so makeDirs has to create the parent as well.
  const std::string data = root / "Programme/Tarnwick-Daten";
  ASSERT_TRUE(base::makeDirs(data, 0700));
  const std::wstring user = userSid();
  Acl acl = readAcl(data);
  ASSERT_TRUE(acl.present);
  // Only the user, SYSTEM and the Administrators; the user in full. (Wine shows no
  // protection flag and no Administrators entry: it keeps what file modes can say.)
  bool userFull = false;
  for (const std::wstring& e : acl.allowed) {
    const std::wstring sid = e.substr(0, e.find(L':'));
    EXPECT_TRUE(sid == user || sid == L"S-1-5-18" || sid == L"S-1-5-32-544") << base::narrow(e);
    // The colons on both sides make the mask match as a whole number and not as part of a longer
    // one.
    if (sid == user && e.find(L":" + std::to_wstring(FILE_ALL_ACCESS) + L":") != std::wstring::npos) userFull = true;
  }
  EXPECT_TRUE(userFull);
  EXPECT_TRUE(base::checkPrivateDir(data));
}

TEST(PrivateDir, AccessListsThatLetOthersInAreTold) {
  // An entry in SDDL: allow (A), passed on to files and folders (OICI), full access (FA), for the
  // current user.
  const std::wstring me = L"(A;OICI;FA;;;" + userSid() + L")";
  using base::ForeignAccess;
  struct Case {
    const char* what;
    std::wstring sddl;
    ForeignAccess want;
  };
  // The same access counts differently depending on who gets it: SYSTEM (SY), the Administrators
  // (BA) and the creator (CO) are not foreign, Everyone (WD), Users (BU) and Authenticated Users
  // (AU) are. An inherit-only entry (IO) does not apply to the folder itself, yet for Users it
  // still counts as Read because files made inside would get it. In "(A;;WD;;;WD)" the first WD is
  // the right to change the list, the second is Everyone. Descriptors without an O: part name no
  // owner and are not refused for that.
  const Case cases[] = {
      {"user alone", L"D:P" + me, ForeignAccess::None},
      {"as a profile folder", L"D:P" + me + L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", ForeignAccess::None},
      {"owned by the Administrators", L"O:BAD:P" + me + L"(A;OICI;FA;;;BA)", ForeignAccess::None},
      {"creator owner", L"D:P" + me + L"(A;OICIIO;FA;;;CO)", ForeignAccess::None},
      {"Everyone may pass through only", L"D:P" + me + L"(A;;0x100020;;;WD)", ForeignAccess::None},
      {"others denied", L"D:P(D;OICI;FA;;;BU)" + me, ForeignAccess::None},
      {"another user's", L"O:S-1-5-21-1-2-3-1001D:P" + me, ForeignAccess::Owner},
      {"Everyone reads", L"D:P" + me + L"(A;OICI;FR;;;WD)", ForeignAccess::Read},
      {"Users read and execute (C:\\Tools)", L"D:P" + me + L"(A;OICI;0x1200a9;;;BU)", ForeignAccess::Read},
      {"Users read the files made inside", L"D:P" + me + L"(A;OICIIO;GR;;;BU)", ForeignAccess::Read},
      {"Authenticated Users change", L"D:P" + me + L"(A;OICI;0x1301bf;;;AU)", ForeignAccess::Write},
      {"Users add files", L"D:P" + me + L"(A;CI;0x2;;;BU)", ForeignAccess::Write},
      {"Everyone full", L"D:P" + me + L"(A;OICI;FA;;;WD)", ForeignAccess::Write},
      {"Everyone may change the list", L"D:P" + me + L"(A;;WD;;;WD)", ForeignAccess::Write},
  };
  for (const Case& c : cases) {
    PSECURITY_DESCRIPTOR sd = fromSddl(c.sddl);
    ASSERT_NE(sd, nullptr) << c.what;
    // EXPECT and not ASSERT, so that the descriptor is freed after a mismatch too.
    EXPECT_EQ(base::foreignAccess(sd), c.want) << c.what;
    LocalFree(sd);
  }
  // No list at all (FAT) lets everyone do everything.
  SECURITY_DESCRIPTOR open{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  // TRUE with a null pointer sets a list that is present but null, which grants everything; an
  // empty list would grant nothing.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  EXPECT_EQ(base::foreignAccess(&open), ForeignAccess::Write);
}

TEST(PrivateDir, FoldersOthersMayReadOrWriteAreRefused) {
  TempDir root;
  const std::wstring me = L"(A;OICI;FA;;;" + userSid() + L")";
  struct Case {
    const char* what;
    std::wstring sddl;
    const char* refusal;  // the end of the error text, or nullptr when accepted
  };
  const Case cases[] = {
      {"user alone", L"D:" + me, nullptr},
      {"Everyone reads", L"D:" + me + L"(A;OICI;FR;;;WD)", " ist auch für andere lesbar"},
      {"Everyone full", L"D:" + me + L"(A;OICI;FA;;;WD)", " ist auch für andere beschreibbar"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a new folder, so no access list carries over from the one before.
    const std::string dir = root / ("d" + std::to_string(n++));
    ASSERT_TRUE(base::makeDirs(dir, 0700));
    // Replaces the list that makeDirs gave the folder, so checkPrivateDir sees only what the case
    // describes.
    setAcl(dir, c.sddl);
    auto st = base::checkPrivateDir(dir);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(st) << c.what << ": " << st.error().text();
    } else {
      ASSERT_FALSE(st) << c.what;
      // Reading by others has its own text, apart from writing. Unlike the POSIX check, where 0755
      // passes, Windows refuses a folder that others can read.
      EXPECT_EQ(st.error().text(), dir + c.refusal) << c.what;
    }
  }
}

TEST(Rename, WaitsForABriefHoldAndReportsALastingOneInWindowsWords) {
  TempDir root;
  struct Case {
    const char* what;
    bool holdTarget;  // else the source
    bool replace;     // replaceWith, else renameNoReplace
  };
  // Three ways of holding, each once briefly and once for good, make six rounds.
  for (const Case& c : {Case{"source held, new name", false, false}, Case{"source held, replacing", false, true},
                        Case{"target held, replacing", true, true}}) {
    for (bool lasting : {false, true}) {
      const std::string from = root / "neu.tmp", to = root / "ziel.txt";
      ASSERT_TRUE(base::writeFileAtomic(from, "neu", 0600));
      // The target exists only where it is the file being held; in the other rounds its name is
      // free, which renameNoReplace needs in order to return true.
      if (c.holdTarget) {
        ASSERT_TRUE(base::writeFileAtomic(to, "alt", 0600));
      }
      // A scanner's open: reading, with read sharing but no delete sharing.
      HANDLE held = holdOpen(c.holdTarget ? to : from, GENERIC_READ, FILE_SHARE_READ);
      ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.what;
      std::thread release;
      if (!lasting) {
        // Lets go after 300ms while the main thread is already inside the rename, so success needs
        // at least one retry or a wait.
        release = std::thread([held] {
          std::this_thread::sleep_for(300ms);
          CloseHandle(held);
        });
      }
      const auto start = std::chrono::steady_clock::now();
      base::Status st;
      if (c.replace) {
        st = base::replaceWith(from, to);
      } else {
        auto moved = base::renameNoReplace(from, to);
        // Turns the expected bool into a plain Status, so that both functions are judged by the
        // same code below.
        st = moved ? base::Status{} : base::Status(std::unexpected(moved.error()));
        if (moved) {
          EXPECT_TRUE(*moved) << c.what;
        }
      }
      const auto took = std::chrono::steady_clock::now() - start;
      // Joined before any assertion that may return: destroying a thread that is still joinable
      // ends the whole program.
      if (release.joinable()) release.join();
      if (lasting) {
        // Closed before the assertions, so that a failure does not leave the file held and
        // impossible to delete.
        CloseHandle(held);
        ASSERT_FALSE(st) << c.what;
        // Windows' words: a held source is a sharing violation, a held target to be
        // replaced is refused access.
        const DWORD code = c.holdTarget ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION;
        EXPECT_EQ(st.error().text(), base::windowsError(code).text()) << c.what;
        EXPECT_NE(st.error().text(), "Input/output error");
        // The retries must last well beyond the 300ms of the brief hold, or the two kinds of round
        // could not both pass.
        EXPECT_GE(took, 1500ms) << c.what;  // it kept trying a while
      } else {
        EXPECT_TRUE(st) << c.what << ": " << st.error().text();
        EXPECT_EQ(base::readFile(to).value_or(""), "neu") << c.what;
      }
      // Clears both names for the next round. After a successful rename the source is already
      // gone; that call then fails, and its result is not looked at.
      DeleteFileW(w(from).c_str());
      DeleteFileW(w(to).c_str());
    }
  }
}

TEST(File, DotNamedFilesAreHiddenUntilUnhidden) {
  TempDir root;
  struct Case {
    const char* name;
    bool hidden;
  };
  // The leading dot alone makes the difference; both files are created with the same mode.
  for (const Case& c : {Case{".tarnwick-0123456789abcdef.part", true}, Case{"Bericht.txt", false}}) {
    const std::string path = root / c.name;
    auto f = base::File::create(path, 0600);
    ASSERT_TRUE(f) << c.name;
    const DWORD attrs = GetFileAttributesW(w(path).c_str());
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES) << c.name;
    EXPECT_EQ((attrs & FILE_ATTRIBUTE_HIDDEN) != 0, c.hidden) << c.name;
    ASSERT_TRUE(f->write("x"));
    // Called while the file is still open, and also for the file that was never hidden, where it
    // has to succeed without changing anything.
    ASSERT_TRUE(f->unhide());
    // If the attributes could not be read, the result would have all bits set, so the check fails
    // then as well.
    EXPECT_EQ(GetFileAttributesW(w(path).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << c.name;
    ASSERT_TRUE(f->close());
  }
}

TEST(File, ReadsWhatAnotherProgramHoldsOpenForWriting) {
  TempDir root;
  const std::string path = root / "Protokoll.log";
  ASSERT_TRUE(base::writeFileAtomic(path, "Zeile 1\n", 0600));
  // A logger or an editor: writing, sharing reading and writing with others.
  HANDLE writer = holdOpen(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Opening succeeds only if the reader allows others to write: the writer already has that
  // access, and Windows compares the sharing of both sides.
  auto in = base::File::openRead(path);
  ASSERT_TRUE(in) << in.error().text();
  char buf[32] = {};
  auto got = in->read(buf, sizeof buf);
  ASSERT_TRUE(got);
  // The text is built from the count returned, so a short read would show as a difference.
  EXPECT_EQ(std::string(buf, *got), "Zeile 1\n");
  (void)in->close();
  CloseHandle(writer);
}
