// Round trip through tools/sign-release.sh: what the maker signs, the program accepts.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "base/atomicfile.h"
#include "base/file.h"
#include "brand/update.h"
#include "support/tempdir.h"
#include "testpki.h"

namespace {

// status is the raw value from pclose, not the exit code: an exit code of 1 arrives as 256 on
// Linux. Compare it with zero only; -1 means that the command could not be started.
struct Ran {
  int status;
  std::string out;
};

// Only standard output is collected, so callers add 2>&1 when they want error messages in out.
Ran run(const std::string& cmd) {
  Ran r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  r.status = pclose(p);
  return r;
}

std::string tool() { return std::string(TARNWICK_SOURCE_DIR) + "/tools/sign-release.sh"; }

bool haveOpenssl() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

}  // namespace

TEST(ReleaseTool, SignedListVerifiesWithItsKeyOnly) {
  if (!haveOpenssl()) GTEST_SKIP() << "skipped: the openssl command is missing";
  TempDir dir;
  const std::string key = dir / "release-key.pem";
  // Messages are thrown away here because out must hold nothing but the public key, which is
  // compared byte by byte further down.
  Ran gen = run("bash '" + tool() + "' keygen '" + key + "' 2>/dev/null");
  ASSERT_EQ(gen.status, 0) << gen.out;
  const std::string pub = gen.out;
  EXPECT_TRUE(pub.starts_with("-----BEGIN PUBLIC KEY-----\n")) << pub;
  EXPECT_EQ(pub.size(), 178u) << "the form of the manifest key build setting";
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const std::string list = std::string(R"({"programs": [{"name": "Tarnwick", "version": "1.0.5"}]})") + "\n";
  ASSERT_TRUE(base::writeFileAtomic(dir / "latest.json", list, 0644));
  Ran sign = run("bash '" + tool() + "' sign '" + key + "' '" + (dir / "latest.json") + "' 2>&1");
  ASSERT_EQ(sign.status, 0) << sign.out;
  auto sig = base::readFile(dir / "latest.json.sig");
  ASSERT_TRUE(sig);
  EXPECT_LE(sig->size(), brand::kSignatureLimit);

  EXPECT_TRUE(brand::verifyManifestWith(pub, list, *sig));
  EXPECT_FALSE(brand::verifyManifestWith(makeKeyPair().publicPEM, list, *sig));
  // The signature covers the exact bytes of the list, so a single added space must break it.
  EXPECT_FALSE(brand::verifyManifestWith(pub, list + " ", *sig));
  EXPECT_FALSE(brand::VerifyManifest(list, *sig)) << "a fresh key is not the built-in one";

  // pubkey prints the same key again; the tool's own check agrees.
  Ran again = run("bash '" + tool() + "' pubkey '" + key + "'");
  EXPECT_EQ(again.out, pub);
  ASSERT_TRUE(base::writeFileAtomic(dir / "pub.pem", pub, 0644));
  Ran verify = run("bash '" + tool() + "' verify '" + (dir / "pub.pem") + "' '" + (dir / "latest.json") + "' 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.out;
}

TEST(ReleaseTool, KeepsPrivateKeysOutOfRepositoriesAndNeverOverwrites) {
  if (!haveOpenssl()) GTEST_SKIP() << "skipped: the openssl command is missing";
  // The refusal tested here depends on the target lying in a git work tree, so without one there
  // is nothing to test.
  if (std::system(("git -C '" + std::string(TARNWICK_SOURCE_DIR) + "' rev-parse >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "skipped: the sources are not a git work tree";
  }
  const std::string inside = std::string(TARNWICK_SOURCE_DIR) + "/tools/geheim-test-key.pem";
  Ran r = run("bash '" + tool() + "' keygen '" + inside + "' 2>&1");
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(std::filesystem::exists(inside));
  // Clears up in case the tool did write the key. The checks above are EXPECT and not ASSERT, so
  // this line is reached even when they fail.
  std::filesystem::remove(inside);

  TempDir dir;
  ASSERT_TRUE(base::writeFileAtomic(dir / "k.pem", "vorhanden", 0600));
  Ran again = run("bash '" + tool() + "' keygen '" + (dir / "k.pem") + "' 2>&1");
  EXPECT_NE(again.status, 0);
  // The content is compared as well, since a tool could report an error after it has already
  // emptied the file.
  EXPECT_EQ(*base::readFile(dir / "k.pem"), "vorhanden");
}

TEST(ReleaseTool, RefusesKeysOfAnotherCurve) {
  if (!haveOpenssl()) GTEST_SKIP() << "skipped: the openssl command is missing";
  TempDir dir;
  ASSERT_TRUE(base::writeFileAtomic(dir / "p384.pem", makeKeyPair("P-384").privatePEM, 0600));
  // The list exists and can be read, so the failure has to come from the key's curve.
  ASSERT_TRUE(base::writeFileAtomic(dir / "latest.json", "{}", 0644));
  Ran r = run("bash '" + tool() + "' sign '" + (dir / "p384.pem") + "' '" + (dir / "latest.json") + "' 2>&1");
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "latest.json.sig"));
}
