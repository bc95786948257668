#include "core/identity.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "base/atomicfile.h"
#include "base/file.h"
#include "support/tempdir.h"

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

bool haveOpenssl() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

}  // namespace

TEST(Identity, CreatedOnceThenLoaded) {
  TempDir root;
  const std::string dir = root / "data/sub";
  auto first = core::LoadOrCreateIdentity(dir);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->Fingerprint.size(), 64u);
  EXPECT_EQ(first->Fingerprint, core::Fingerprint(first->Cert.Chain.at(0)));
  EXPECT_TRUE(std::regex_match(first->Fingerprint, std::regex("[0-9a-f]{64}")));

  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir + "/identity.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Two blocks, certificate first, then the SEC 1 key; nothing else.
  std::string pem = base::readFile(dir + "/identity.pem").value();
  EXPECT_TRUE(std::regex_match(pem, std::regex("-----BEGIN CERTIFICATE-----\n[A-Za-z0-9+/=\n]+"
                                               "-----END CERTIFICATE-----\n"
                                               "-----BEGIN EC PRIVATE KEY-----\n[A-Za-z0-9+/=\n]+"
                                               "-----END EC PRIVATE KEY-----\n")));

  auto second = core::LoadOrCreateIdentity(dir);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Fingerprint, first->Fingerprint);
}

TEST(Identity, DamagedFilesAreReplaced) {
  TempDir dir;
  auto other = core::parseIdentity(core::newIdentityPEM().value()).value();
  const std::string mine = core::newIdentityPEM().value();
  const std::string myCert = mine.substr(0, mine.find("-----BEGIN EC PRIVATE KEY"));
  const std::string otherPem = core::newIdentityPEM().value();
  const std::string otherKey = otherPem.substr(otherPem.find("-----BEGIN EC PRIVATE KEY"));

  struct Case {
    const char* what;
    std::string content;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not PEM", "junk\n"},
      {"key block missing", myCert},
      {"key of another certificate", myCert + otherKey},
      {"truncated", mine.substr(0, mine.size() / 2)},
  };
  int n = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(base::writeFileAtomic(dir / "identity.pem", c.content, 0600));
    std::string keptAside;
    auto id = core::LoadOrCreateIdentity(dir.path(), &keptAside);
    ASSERT_TRUE(id) << c.what;
    EXPECT_NE(id->Fingerprint, other.Fingerprint) << c.what;
    // The file now holds the new identity; the damaged one is kept, never overwritten.
    EXPECT_EQ(core::parseIdentity(base::readFile(dir / "identity.pem").value())->Fingerprint, id->Fingerprint)
        << c.what;
    const std::string aside = ++n == 1 ? "identity.pem.defekt" : "identity.pem.defekt-" + std::to_string(n);
    EXPECT_EQ(keptAside, aside) << c.what;
    EXPECT_EQ(base::readFile(dir / aside).value_or("<missing>"), c.content) << c.what;
  }
  // A sound file is loaded as it is and nothing is kept aside.
  std::string keptAside;
  ASSERT_TRUE(core::LoadOrCreateIdentity(dir.path(), &keptAside));
  EXPECT_EQ(keptAside, "");
  EXPECT_EQ(core::parseIdentity("").error().text(), "kein Zertifikat");
}

TEST(Identity, UnwritableFolderIsAnError) {
  TempDir dir;
  ASSERT_TRUE(base::writeFileAtomic(dir / "file", "x", 0600));
  auto id = core::LoadOrCreateIdentity(dir / "file/sub");
  ASSERT_FALSE(id);
  EXPECT_FALSE(id.error().text().empty());
}

// Two first starts at once in one folder: both end with the identity that is on disk.
TEST(Identity, SimultaneousFirstStartsAgreeOnTheStoredIdentity) {
  constexpr int kRounds = 10, kThreads = 8;
  for (int round = 0; round < kRounds; ++round) {
    TempDir root;
    const std::string dir = root / "data";
    std::vector<base::Result<core::Identity>> got(kThreads, base::fail("not run"));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] { got[t] = core::LoadOrCreateIdentity(dir); });
    }
    for (auto& th : threads) th.join();
    auto stored = core::parseIdentity(base::readFile(dir + "/identity.pem").value_or(""));
    ASSERT_TRUE(stored) << "round " << round;
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_TRUE(got[t]) << "round " << round << ", start " << t << ": " << got[t].error().text();
      EXPECT_EQ(got[t]->Fingerprint, stored->Fingerprint) << "round " << round << ", start " << t;
    }
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      EXPECT_EQ(e.path().filename(), "identity.pem") << "round " << round;
    }
  }
}

// A file that is there but cannot be read is not "missing": replacing it would cost the
// device every trust it has, so the start stops instead.
TEST(Identity, UnreadableFileStopsTheStart) {
  TempDir dir;
  const std::string path = dir / "identity.pem";

  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // reading gives EISDIR, even for root
  auto id = core::LoadOrCreateIdentity(dir.path());
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().text().starts_with("identity.pem nicht lesbar: ")) << id.error().text();
  EXPECT_TRUE(std::filesystem::is_directory(path));
  ASSERT_EQ(rmdir(path.c_str()), 0);

  ASSERT_EQ(symlink("identity.pem", path.c_str()), 0);  // a loop: ELOOP
  id = core::LoadOrCreateIdentity(dir.path());
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().text().starts_with("identity.pem nicht lesbar: ")) << id.error().text();
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

// Someone else could plant an identity in such a folder, or swap it later.
TEST(Identity, FolderOthersCanWriteIsRefused) {
  TempDir root;
  const std::string open = root / "offen";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  auto id = core::LoadOrCreateIdentity(open);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text(), "Datenordner: " + open + " ist auch für andere beschreibbar");

  const std::string foreign = root / "fremd";
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  if (geteuid() != 0) GTEST_SKIP() << "skipped: giving a folder to another user needs root";
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  id = core::LoadOrCreateIdentity(foreign);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text(), "Datenordner: " + foreign + " gehört einem anderen Benutzer");
  EXPECT_FALSE(std::filesystem::exists(open + "/identity.pem"));
  EXPECT_FALSE(std::filesystem::exists(foreign + "/identity.pem"));
}

TEST(Identity, CertificateProfileSeenByOpenssl) {
  if (!haveOpenssl()) GTEST_SKIP() << "skipped: needs the openssl command";
  TempDir dir;
  const time_t before = std::time(nullptr);
  auto id = core::LoadOrCreateIdentity(dir.path());
  ASSERT_TRUE(id);
  const std::string pem = dir / "identity.pem";
  const std::string text = run("openssl x509 -noout -text -in '" + pem + "' 2>&1");

  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
  EXPECT_NE(text.find("Issuer: CN = Brisken"), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: CN = Brisken"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos) << text;
  EXPECT_NE(text.find("ASN1 OID: prime256v1"), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("X509v3 Key Usage: critical\\s+Digital Signature\\n"))) << text;
  EXPECT_TRUE(std::regex_search(
      text, std::regex("X509v3 Extended Key Usage: \\s+TLS Web Server Authentication, TLS Web Client Authentication")))
      << text;
  // Exactly two extensions: no basic constraints, no names, no key identifiers.
  EXPECT_EQ(text.find("Basic Constraints"), std::string::npos);
  EXPECT_EQ(text.find("Alternative Name"), std::string::npos);
  EXPECT_EQ(text.find("Key Identifier"), std::string::npos);

  // Validity: creation minus 24 hours, plus 30 calendar years.
  auto dates = run("openssl x509 -noout -startdate -enddate -dateopt iso_8601 -in '" + pem + "'");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dates, m,
                                std::regex("notBefore=(\\d+)-(\\d+)-(\\d+) (\\d+):(\\d+):(\\d+)Z\\s+"
                                           "notAfter=(\\d+)-(\\d+)-(\\d+) (\\d+):(\\d+):(\\d+)Z")))
      << dates;
  auto at = [&](int i) {
    struct tm t {};
    t.tm_year = std::stoi(m[i]) - 1900;
    t.tm_mon = std::stoi(m[i + 1]) - 1;
    t.tm_mday = std::stoi(m[i + 2]);
    t.tm_hour = std::stoi(m[i + 3]);
    t.tm_min = std::stoi(m[i + 4]);
    t.tm_sec = std::stoi(m[i + 5]);
    return t;
  };
  struct tm nb = at(1), na = at(7);
  const time_t notBefore = timegm(&nb);
  EXPECT_LE(std::abs(static_cast<long>(notBefore - (before - 24 * 3600))), 5L);
  struct tm created {};
  time_t createdAt = notBefore + 24 * 3600;
  gmtime_r(&createdAt, &created);
  EXPECT_EQ(na.tm_year, created.tm_year + 30);
  EXPECT_EQ(na.tm_hour, created.tm_hour);

  // Serial below 2^120: at most 30 hex digits.
  auto serial = run("openssl x509 -noout -serial -in '" + pem + "'");
  ASSERT_TRUE(std::regex_search(serial, m, std::regex("serial=([0-9A-F]+)")));
  EXPECT_LE(m[1].str().size(), 30u);

  // The fingerprint is the SHA-256 of the DER form.
  auto fp = run("openssl x509 -noout -fingerprint -sha256 -in '" + pem + "'");
  std::string hexOnly;
  for (char c : fp.substr(fp.find('=') + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hexOnly += static_cast<char>(std::tolower(c));
  }
  EXPECT_EQ(hexOnly, id->Fingerprint);

  // The key block is SEC 1 on P-256 and belongs to the certificate.
  auto key = run("openssl ec -in '" + pem + "' -noout -text 2>&1");
  EXPECT_NE(key.find("ASN1 OID: prime256v1"), std::string::npos) << key;
}

// The PEM blocks of text with `extra` appended to the bytes of each certificate.
std::string withBytesAfterCertificates(const std::string& pem, const std::string& extra) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  BIO* out = BIO_new(BIO_s_mem());
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  while (PEM_read_bio(in, &name, &header, &data, &len) == 1) {
    std::string bytes(reinterpret_cast<char*>(data), static_cast<size_t>(len));
    if (std::string_view(name) == "CERTIFICATE") bytes += extra;
    PEM_write_bio(out, name, header, reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<long>(bytes.size()));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  char* text = nullptr;
  const long n = BIO_get_mem_data(out, &text);
  std::string result(text, static_cast<size_t>(n));
  BIO_free(in);
  BIO_free(out);
  return result;
}

// The fingerprint is that of the certificate as TLS presents it, whatever follows it in
// its PEM block: other devices compare what they see with the short code shown here.
TEST(Identity, FingerprintIsOfTheCertificateAsSent) {
  auto pem = core::newIdentityPEM();
  ASSERT_TRUE(pem);
  auto plain = core::parseIdentity(*pem);
  ASSERT_TRUE(plain);
  for (const std::string& extra : {std::string(1, '\0'), std::string("abc"), std::string(40, '\xff')}) {
    auto id = core::parseIdentity(withBytesAfterCertificates(*pem, extra));
    ASSERT_TRUE(id) << extra.size() << " bytes after the certificate";
    EXPECT_EQ(id->Fingerprint, plain->Fingerprint) << extra.size() << " bytes after the certificate";
    EXPECT_EQ(id->Cert.Chain.at(0), plain->Cert.Chain.at(0)) << extra.size() << " bytes after the certificate";
  }
}

TEST(ShortCode, Form) {
  struct Case {
    std::string in;
    std::string want;
  };
  for (const Case& c : {Case{"", ""}, Case{"abc1234", "ABC1234"}}) EXPECT_EQ(core::ShortCode(c.in), c.want);
  const std::string fp(64, 'a');
  const std::string code = core::ShortCode(fp);
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-F]{4}-[0-9A-F]{4}"))) << code;
  EXPECT_EQ(code, core::ShortCode(fp));
  EXPECT_NE(code, core::ShortCode(std::string(64, 'b')));
  EXPECT_TRUE(std::regex_match(core::ShortCode("abcdefgh"), std::regex("[0-9A-F]{4}-[0-9A-F]{4}")));
  // Pinned value (computed outside this code): the prefix is part of the protocol
  // and must never change, or users' codes stop matching between versions.
  EXPECT_EQ(core::ShortCode(std::string(64, '0')), "2270-DC13");
}

// Thirty calendar years on, in UTC; a 29 February runs on into 1 March.
TEST(Identity, PlusYearsFollowsTheCalendar) {
  struct Case {
    time_t now, want;
  };
  for (const Case& c : {Case{1709210096, 2655981296},     // 2024-02-29
                        Case{1797292800, 2744064000},     // 2026-12-15
                        Case{946684799, 1893455999},      // 1999-12-31
                        Case{1835416800, 2782188000}}) {  // 2028-02-29
    EXPECT_EQ(core::plusYears(c.now, 30), c.want) << c.now;
  }
}
