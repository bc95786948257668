// The ordinary edition as this build makes it, and the company edition one option away.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>

#include "base/buildinfo.h"
#include "base/file.h"
#include "brand/edition.h"
#include "brand/embedded.h"
#include "brand/theme.h"
#include "support/tempdir.h"

TEST(OrdinaryEdition, BuildSettings) {
  const brand::Edition& e = brand::BuildEdition();
  EXPECT_EQ(e.Version, TARNWICK_EXPECTED_VERSION);
  EXPECT_EQ(e.Version, base::build::Version);
  // The commit may be empty, for instance; otherwise regex_match wants the whole text to be 40
  // lowercase hex digits, so a short hash fails.
  EXPECT_TRUE(e.Commit.empty() || std::regex_match(e.Commit, std::regex("[0-9a-f]{40}"))) << e.Commit;
  EXPECT_EQ(e.CompanyID, "");
  EXPECT_EQ(e.CompanyServer, "");
  EXPECT_FALSE(e.CompanyActive());
  // The length together with both end markers catches a key that lost its line breaks or part of
  // its body on the way through the build settings.
  EXPECT_EQ(e.ManifestKey.size(), 178u);
  EXPECT_TRUE(e.ManifestKey.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_TRUE(e.ManifestKey.ends_with("-----END PUBLIC KEY-----\n"));
}

TEST(OrdinaryEdition, BuiltInFolderHoldsOnlyTheNoteForPackagers) {
  auto files = brand::embeddedFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Name, "company/LIESMICH.txt");
  EXPECT_NE(files[0].Data.find("Paketbauer"), std::string_view::npos);
  auto onDisk = base::readFile(std::string(TARNWICK_SOURCE_DIR) + "/src/brand/company/LIESMICH.txt");
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(files[0].Data, *onDisk);
  // With no pack among the built-in files, the lookup and the edition's BuiltinPack must both come
  // back empty.
  EXPECT_FALSE(brand::embeddedFile("company/theme.zip"));
  EXPECT_FALSE(brand::BuildEdition().BuiltinPack);
}

namespace {

// Appends the command's standard output to out and returns the wait status from pclose, not the
// plain exit code; 0 still means success, and -1 that the pipe couldn't be opened. Callers add
// 2>&1 to get error messages too.
int run(const std::string& cmd, std::string& out) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  return pclose(p);
}

}  // namespace

// Configures the sources with the one option of a company edition and checks what the
// build would compile in: the settings header and the built-in files.
TEST(CompanyEdition, OneConfigureOptionMakesIt) {
  if (std::system("command -v cmake >/dev/null 2>&1") != 0) GTEST_SKIP() << "skipped: cmake is missing";
  TempDir dir;
  const std::string src = TARNWICK_SOURCE_DIR;
  const std::string edition = src + "/tests/brand/company/edition.cmake";
  std::string out;
  // Only configures, into the temporary folder, so the source tree gets no build files. The single
  // quotes keep paths with spaces in one piece.
  int rc = run("cmake -S '" + src + "' -B '" + dir.path() + "' -G Ninja -DBUILD_TESTING=OFF -DTARNWICK_EDITION='" +
                   edition + "' 2>&1",
               out);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("company edition \"testfirma\""), std::string::npos) << out;

  auto header = base::readFile(dir / "generated/base/buildinfo.h");
  ASSERT_TRUE(header);
  EXPECT_NE(header->find("CompanyID = \"testfirma\""), std::string::npos) << *header;
  EXPECT_NE(header->find("CompanyServer = \"https://127.0.0.1:9/\""), std::string::npos) << *header;
  EXPECT_NE(header->find("Version = \"" TARNWICK_EXPECTED_VERSION "\""), std::string::npos) << *header;

  // The list of built-in files names the note and the company's pack...
  auto list = base::readFile(dir / "src/brand/tarnwick_brand_files.list");
  ASSERT_TRUE(list);
  EXPECT_NE(list->find("company/LIESMICH.txt=" + src + "/src/brand/company/LIESMICH.txt\n"), std::string::npos)
      << *list;
  auto pack = list->find("company/theme.zip=");
  ASSERT_NE(pack, std::string::npos) << *list;
  // "company/theme.zip=" is 18 characters long, so the path starts at pack + 18 and runs to the
  // line's end. With pack at 50 and the newline at 90, that is 90 - 50 - 18 = 22 characters from
  // 68.
  const std::string packPath = list->substr(pack + 18, list->find('\n', pack) - pack - 18);
  auto packBytes = base::readFile(packPath);
  ASSERT_TRUE(packBytes) << packPath;
  auto theme = brand::parsePack(*packBytes, "testfirma");
  ASSERT_TRUE(theme) << theme.error().text();
  EXPECT_EQ(theme->CompanyName, "Testfirma GmbH");

  // ...and the build step turns that list into the compiled-in file set.
  rc = run("cmake -DOUTPUT='" + (dir / "files.cpp") + "' -DLIST='" + (dir / "src/brand/tarnwick_brand_files.list") +
               "' -P '" + src + "/cmake/embed.cmake' 2>&1",
           out);
  ASSERT_EQ(rc, 0) << out;
  auto files = base::readFile(dir / "files.cpp");
  ASSERT_TRUE(files);
  // Pins the generated text itself, including the array name file1 and the pack's byte count, so a
  // change to the generator's layout or to the order of files fails here even if the bytes are
  // right. On failure just the last 600 characters are printed.
  EXPECT_NE(files->find("{\"company/theme.zip\", std::string_view(reinterpret_cast<const char*>(file1), " +
                        std::to_string(packBytes->size()) + ")}"),
            std::string::npos)
      << files->substr(files->size() > 600 ? files->size() - 600 : 0);
}
