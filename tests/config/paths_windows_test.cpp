// The data folder's place on Windows, under Wine: a portable folder that others may read
// gives way to the user's own, which is made for the user alone.
#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/folder.h"
#include "base/path.h"
#include "base/privatedir.h"
#include "base/wintext.h"
#include "config/settings.h"
#include "support/tempdir.h"

namespace {

// Gives dir an access list written in SDDL (Wine keeps of it what file modes can say).
void setAcl(const std::string& dir, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
  const BOOL ok = SetFileSecurityW(base::wide(dir).c_str(), DACL_SECURITY_INFORMATION, sd);
  LocalFree(sd);
  ASSERT_TRUE(ok);
}

}  // namespace

TEST(DataDir, SharedPortableFolderGivesWayToTheUsersOwn) {
  TempDir root;
  const std::string exe = root / "Tools/Tarnwick.exe";
  ASSERT_TRUE(base::makeDirs(root / "Tools", 0755));
  // First start: the portable folder is made, for the user alone.
  const std::string portable = config::dataDirFor(exe, root / "AppData");
  EXPECT_EQ(systemPath(portable), systemPath(root / "Tools/Tarnwick-Daten"));
  EXPECT_TRUE(base::checkPrivateDir(portable));

  // As a folder in a shared place would be: everyone may change what is in it.
  setAcl(portable, L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)");
  ASSERT_FALSE(base::checkPrivateDir(portable));
  const std::string own = config::dataDirFor(exe, root / "AppData");
  EXPECT_EQ(systemPath(own), systemPath(root / "AppData/Tarnwick"));
  EXPECT_TRUE(base::checkPrivateDir(own));
  EXPECT_TRUE(std::filesystem::is_directory(base::fsPath(portable)));  // left to the user
}
