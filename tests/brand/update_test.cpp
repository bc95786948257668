/*
 * Checks how a signed release list becomes an update offer: comparing versions, verifying the
 * signature, picking an entry and reporting faults. The plain functions run on tables. The rest
 * goes through ListFixture, whose test server holds the list and, under the same path plus ".sig",
 * its signature. A check can succeed and still carry no offer, so the tests look at the Result
 * first and at the optional inside it second. The test authority and the release key are shared,
 * because server and client, signer and verifier, must agree on them.
 */
#include "brand/update.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "testpki.h"
#include "testserver.h"

namespace {

// Made on first use and kept for the whole run: the fixture's server and testClient() must get the
// same authority, or the TLS connection fails.
const TestCert& testCA() {
  static const TestCert ca = makeTestCA();
  return ca;
}

// Kept for the whole run, as a list signed with the private half verifies only with the public
// half of the same pair. A fresh makeKeyPair() gives a foreign key, which the failing cases use.
const TestKeyPair& releaseKey() {
  static const TestKeyPair k = makeKeyPair();
  return k;
}

// The test authority is in no system root store, so the client has to be given it as an extra root
// before it can talk to the test server.
brand::HttpClient testClient() {
  brand::HttpOptions o;
  o.ExtraRootsPEM = testCA().certPEM;
  return brand::HttpClient(o);
}

base::Context bg() { return base::Context::background(); }

const std::string kSigError = "Die Update-Liste ist nicht gültig signiert – Update abgelehnt";

}  // namespace

// Parts compare as numbers, not as text: in 1.10 against 1.9 it is 10 against 9, so the first is
// newer. Missing parts count as 0, which makes 1.0.4 equal to 1.0.4.0. Other characters before or
// after a part's digits are dropped, so "rel-2" counts as 2 and "4-beta" as 4. The overlong part
// turns 1.999… into 1.0, which is older than 1.5.
TEST(CompareVersions, Table) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"1.0.4", "1.0.4", 0},      {"1.0.4", "1.0.4.0", 0},
      {"1.0.4.0", "1.0.4", 0},    {"rel-2.0", "2.0", 0},
      {"1.10", "1.9", 1},         {"1.9", "1.10", -1},
      {"1.0.4-beta", "1.0.4", 0}, {"v1.0.5", "1.0.4", 1},
      {"1.0.3", "1.0.4", -1},     {"2", "1.99.99", 1},
      {"1.0.4.1", "1.0.4", 1},    {"", "0", 0},
      {"", "0.0.1", -1},          {"1..2", "1.0.2", 0},                      // an empty part counts as 0
      {"1.x.2", "1.0.2", 0},                                                 // unreadable counts as 0
      {"1.2a3.0", "1.0.0", 0},                                               // digits around a letter: unreadable, 0
      {"1.(7).0", "1.7", 0},      {"1.99999999999999999999999", "1.5", -1},  // beyond 64 bits: unreadable, 0
      {"01.002", "1.2", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brand::CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

// The key is the version, a hyphen and at most seven characters of the commit. A shorter commit is
// taken whole, and an empty one still leaves the hyphen.
TEST(OfferKey, Table) {
  struct Case {
    const char* version;
    const char* commit;
    const char* want;
  };
  const Case cases[] = {
      {"1.0.5", "abcdef123456", "1.0.5-abcdef1"},
      {"1.0.5", "abc", "1.0.5-abc"},
      {"1.0.5", "", "1.0.5-"},
      {"2.0", "1234567", "2.0-1234567"},
      {"2.0", "0123456789abcdef0123456789abcdef01234567", "2.0-0123456"},
  };
  for (const auto& c : cases) {
    brand::Offer o;
    o.Version = c.version;
    o.Commit = c.commit;
    EXPECT_EQ(o.Key(), c.want);
  }
}

TEST(VerifyManifest, GoodAndBadSignatures) {
  const std::string list = R"({"programs": []})";
  const std::string sig = signBase64(releaseKey().privatePEM, list);
  const std::string& pub = releaseKey().publicPEM;
  EXPECT_TRUE(brand::verifyManifestWith(pub, list, sig));
  EXPECT_TRUE(brand::verifyManifestWith(pub, list, "  \n" + sig + "\r\n"));  // white space around
  std::string wrapped = sig;
  // The second position counts in the string already lengthened by the first insert, so the CR LF
  // lands after 49 characters of the signature.
  wrapped.insert(20, "\n");
  wrapped.insert(50, "\r\n");
  EXPECT_TRUE(brand::verifyManifestWith(pub, list, wrapped));  // line breaks inside

  struct Case {
    std::string name;
    std::string key, list, sig;
  };
  // Swapping one Base64 character for another keeps the text decodable, so the refusal must come
  // from the signature check and not from the decoder.
  std::string flipped = sig;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  std::string spaced = sig;
  spaced.insert(20, " ");
  // Each row must be refused. For the padding row, a DER signature of 70 or 71 bytes ends in "=="
  // or "=", which is cut off; one of 72 bytes has no padding, so its last character goes instead,
  // and the length is no longer a multiple of four either way.
  const std::vector<Case> bad = {
      {"list changed by one byte", pub, list + " ", sig},
      {"signature changed", pub, list, flipped},
      {"another key", makeKeyPair().publicPEM, list, sig},
      {"P-384 key", makeKeyPair("P-384").publicPEM, list, signBase64(makeKeyPair("P-384").privatePEM, list)},
      {"empty signature", pub, list, ""},
      {"only blanks", pub, list, " \n "},
      {"not Base64", pub, list, "das ist keine Signatur!"},
      {"blank inside", pub, list, spaced},
      {"padding missing", pub, list,
       sig.substr(0, sig.find('=') == std::string::npos ? sig.size() - 1 : sig.find('='))},
      {"raw DER instead of Base64", pub, list, "\x30\x44\x02\x20"},
      {"no key", "", list, sig},
      {"broken key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", list, sig},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(brand::verifyManifestWith(c.key, c.list, c.sig)) << c.name;
  }
}

TEST(VerifyManifest, BuiltInKeyIsAnEcdsaP256PublicKey) {
  const std::string& pem = brand::BuildEdition().ManifestKey;
  ASSERT_FALSE(pem.empty());
  // The memory BIO reads straight from pem without copying it, so the string must stay alive until
  // the key is parsed. The key itself does not need the BIO afterwards.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  char group[64] = {};
  size_t len = 0;
  // OpenSSL calls the curve P-256 "prime256v1". The call returns 1 on success and fills in the
  // group name, so a key without a curve, such as RSA, fails here.
  EXPECT_EQ(EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &len), 1);
  EXPECT_STREQ(group, "prime256v1");
  EVP_PKEY_free(key);
  // Our own test key never verifies against the built-in one.
  const std::string list = "{}";
  EXPECT_FALSE(brand::VerifyManifest(list, signBase64(releaseKey().privatePEM, list)));
}

// GoogleTest builds a new fixture for each test, so the server starts with no paths and no
// recorded requests.
struct ListFixture : ::testing::Test {
  TestServer server{testCA()};
  brand::HttpClient client = testClient();
  brand::Edition edition;

  // The build under test is 1.0.4; versions in the lists below are to be read against that. The
  // manifest key is replaced by the test key, since nothing here can sign for the built-in one.
  void SetUp() override {
    edition.Version = "1.0.4";
    edition.Commit = "1111111aaaaaaa";
    edition.ReleaseListURL = server.url("/download/latest.json");
    edition.ManifestKey = releaseKey().publicPEM;
  }

  // Signs exactly the bytes that are served, so a list that is broken in content still passes the
  // signature check and reaches the decoder. Calling it again replaces both list and signature.
  void serveSigned(const std::string& list) {
    server.set("/download/latest.json", list);
    server.set("/download/latest.json.sig", signBase64(releaseKey().privatePEM, list) + "\n");
  }

  // An error means the check itself failed; an empty optional means it worked and there is nothing
  // to offer.
  base::Result<std::optional<brand::Offer>> check() { return brand::checkUpdateWith(bg(), edition, client); }
};

// The arguments go into the JSON text unescaped, so they must not contain quotes or backslashes.
// Only a file of kind "portable" leads to an offer in these tests; another kind gives an entry
// without a usable file.
std::string entry(const std::string& name, const std::string& version, const std::string& commit,
                  const std::string& url = "https://dl.example/t.zip", const std::string& label = "",
                  const std::string& kind = "portable") {
  return R"({"name": ")" + name + R"(", "version": ")" + version + R"(", "commit": ")" + commit +
         R"(", "version_label": ")" + label + R"(", "files": {")" + kind + R"(": {"url": ")" + url +
         R"(", "sha256": "ABCDEF", "size": 1234}}})";
}

// Takes finished JSON objects, so a caller can also pass an entry that entry() would not write,
// such as one without files.
std::string listOf(const std::vector<std::string>& entries) {
  std::string s = R"({"schema": 7, "programs": [)";
  for (size_t i = 0; i < entries.size(); ++i) s += (i ? ", " : "") + entries[i];
  return s + "]}";
}

TEST_F(ListFixture, SelectionRules) {
  struct Case {
    std::string name;
    std::string buildCommit;
    std::string list;
    std::optional<std::string> wantVersion;  // none: no offer
  };
  const std::vector<Case> cases = {
      {"newer version", "1111111aaaaaaa", listOf({entry("Tarnwick", "1.0.5", "bbb")}), "1.0.5"},
      {"older version", "1111111aaaaaaa", listOf({entry("Tarnwick", "1.0.3", "bbb")}), std::nullopt},
      {"same version, same commit", "1111111aaaaaaa", listOf({entry("Tarnwick", "1.0.4", "1111111aaaaaaa")}),
       std::nullopt},
      {"same version, other commit", "1111111aaaaaaa", listOf({entry("Tarnwick", "1.0.4", "2222222")}), "1.0.4"},
      {"same version, empty commit in list", "1111111aaaaaaa", listOf({entry("Tarnwick", "1.0.4", "")}), "1.0.4"},
      {"same version, build without commit", "", listOf({entry("Tarnwick", "1.0.4", "2222222")}), std::nullopt},
      {"same version written longer", "1111111aaaaaaa", listOf({entry("Tarnwick", "1.0.4.0", "2222222")}), "1.0.4.0"},
      {"first Tarnwick entry only", "x",
       listOf({entry("Tarnwick", "1.0.9", "a", "https://dl/x.zip", "", "installer"), entry("Tarnwick", "1.0.9", "b")}),
       std::nullopt},
      {"first of two Tarnwick entries", "x", listOf({entry("Tarnwick", "1.0.7", "a"), entry("Tarnwick", "1.0.9", "b")}),
       "1.0.7"},
      {"Tarnwick before Brisken", "x", listOf({entry("Brisken", "9.0", "a"), entry("Tarnwick", "1.0.6", "b")}),
       "1.0.6"},
      {"Brisken when no Tarnwick", "x", listOf({entry("Andere", "9.0", "a"), entry("Brisken", "1.1", "b")}), "1.1"},
      {"Brisken older", "x", listOf({entry("Brisken", "1.0", "b")}), std::nullopt},
      {"names are exact", "x", listOf({entry("tarnwick", "9.0", "a"), entry("Tarnwick ", "9.0", "a")}), std::nullopt},
      {"no entry at all", "x", listOf({}), std::nullopt},
      {"no programs key", "x", R"({"other": 1})", std::nullopt},
      {"http address", "x", listOf({entry("Tarnwick", "2.0", "a", "http://dl.example/t.zip")}), std::nullopt},
      {"HTTPS in capitals is not https://", "x", listOf({entry("Tarnwick", "2.0", "a", "HTTPS://dl.example/t.zip")}),
       std::nullopt},
      {"no files", "x", listOf({R"({"name": "Tarnwick", "version": "2.0"})"}), std::nullopt},
  };
  for (const auto& c : cases) {
    edition.Commit = c.buildCommit;
    serveSigned(c.list);
    auto r = check();
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    if (c.wantVersion) {
      ASSERT_TRUE(r->has_value()) << c.name;
      EXPECT_EQ((*r)->Version, *c.wantVersion) << c.name;
    } else {
      // GoogleTest evaluates the streamed text only when the expectation fails, so the empty
      // optional is not dereferenced when there is rightly no offer.
      EXPECT_FALSE(r->has_value()) << c.name << ": offered " << (*r)->Version;
    }
  }
}

TEST_F(ListFixture, PackagedBuildNeverAsks) {
  serveSigned(listOf({entry("Tarnwick", "9.0.0", "bbb")}));
  // Proves that the list would lead to an offer, so that the empty answer further down can only
  // come from the Packaged flag.
  auto ordinary = check();
  ASSERT_TRUE(ordinary && ordinary->has_value()) << "the same list offers an update to an ordinary build";
  const size_t asked = server.requests().size();

  edition.Packaged = true;
  auto r = check();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(server.requests().size(), asked) << "a packaged build sends no request";
}

TEST_F(ListFixture, OfferFields) {
  serveSigned(listOf({entry("Tarnwick", "1.0.5", "abcdef123456", "https://dl.example/t-1.0.5.zip", "1.0.5 (Herbst)")}));
  auto r = check();
  ASSERT_TRUE(r && r->has_value());
  const brand::Offer& o = **r;
  EXPECT_EQ(o.Version, "1.0.5");
  EXPECT_EQ(o.Commit, "abcdef123456");
  EXPECT_EQ(o.URL, "https://dl.example/t-1.0.5.zip");
  EXPECT_EQ(o.Sha256, "ABCDEF");
  EXPECT_EQ(o.Size, 1234);
  EXPECT_EQ(o.Label, "1.0.5 (Herbst)");
  EXPECT_EQ(o.Key(), "1.0.5-abcdef1");

  // With an empty label in the list, the offer's label falls back to the version.
  serveSigned(listOf({entry("Tarnwick", "1.0.6", "abc", "https://dl.example/t.zip", "")}));
  auto r2 = check();
  ASSERT_TRUE(r2 && r2->has_value());
  EXPECT_EQ((*r2)->Label, "1.0.6");

  // The list is asked for with "Cache-Control: no-cache", the signature too.
  for (const auto& req : server.requests()) EXPECT_EQ(req.headers.at("cache-control"), "no-cache") << req.target;
}

// Version 9.9 would be offered if the signature held, so a refusal is due to the signature alone.
// Whatever goes wrong with it, the user gets the same message.
TEST_F(ListFixture, SignatureFaults) {
  const std::string list = listOf({entry("Tarnwick", "9.9", "a")});
  struct Case {
    std::string name;
    std::optional<TestServer::Reply> sig;  // none: 404
  };
  // The row without a signature must stay first: later rows set the path on the same server, and
  // nothing removes it again. The oversized row is a good signature followed by 4096 blanks, and
  // the 500 row carries a good one in its body, so size and status alone must cause the refusal.
  const std::vector<Case> cases = {
      {"missing signature (404)", std::nullopt},
      {"signature of another list", TestServer::ok(signBase64(releaseKey().privatePEM, list + " "))},
      {"signature by another key", TestServer::ok(signBase64(makeKeyPair().privatePEM, list))},
      {"signature too large", TestServer::ok(signBase64(releaseKey().privatePEM, list) + std::string(4096, ' '))},
      {"server error", TestServer::status(500, signBase64(releaseKey().privatePEM, list))},
      {"empty", TestServer::ok("")},
  };
  for (const auto& c : cases) {
    server.set("/download/latest.json", list);
    if (c.sig) server.set("/download/latest.json.sig", *c.sig);
    auto r = check();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), kSigError) << c.name;
  }
}

TEST_F(ListFixture, ListFaults) {
  // No list: the HTTP status is reported, not the signature.
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), edition.ReleaseListURL + ": 404 Not Found");

  // A signed list of the wrong shape is a decoding error; no offer.
  for (const std::string& bad :
       {std::string("nicht json"), std::string(R"({"programs": {"name": "Tarnwick"}})"),
        std::string(R"({"programs": [{"name": 5}]})"),
        std::string(R"({"programs": [{"name": "Tarnwick", "files": {"portable": {"size": "1"}}}]})"),
        std::string(R"({"programs": [{"name": "Tarnwick", "files": {"portable": {"size": 1.5}}}]})"),
        std::string(R"({"programs": []} trailing)")}) {
    // The signature is good for each of these texts, so the error comes from decoding. A missing
    // "programs" key is no error, as SelectionRules shows, but one of the wrong type is.
    serveSigned(bad);
    auto d = check();
    EXPECT_FALSE(d) << bad;
  }
}

TEST_F(ListFixture, ListOfExactly8MiBIsAcceptedOneMoreByteIsNot) {
  std::string list = listOf({entry("Tarnwick", "1.0.8", "a")});
  // JSON allows white space after the value, so blanks bring the list to the exact size without
  // changing what it says. 8 * 1024 * 1024 is 8388608.
  list.append(brand::kManifestLimit - list.size(), ' ');
  ASSERT_EQ(list.size(), 8388608u);
  serveSigned(list);
  auto r = check();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->Version, "1.0.8");

  // This list is signed as well, extra blank included, so only its size can be the reason for the
  // refusal.
  serveSigned(list + " ");
  auto big = check();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), edition.ReleaseListURL + ": zu groß");
}

// ReleaseListURL is still set by SetUp, so this also shows that the company server takes
// precedence over it.
TEST_F(ListFixture, CompanyEditionAsksTheCompanyServer) {
  edition.CompanyID = "acme";
  edition.CompanyServer = server.url("/acme/");
  EXPECT_EQ(edition.ReleaseList(), server.url("/acme/download/latest.json"));
  const std::string list = listOf({entry("Tarnwick", "1.2.0", "c")});
  server.set("/acme/download/latest.json", list);
  server.set("/acme/download/latest.json.sig", signBase64(releaseKey().privatePEM, list));
  auto r = check();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->Version, "1.2.0");
  // The signature has to come from the company server too; a request to the default path would
  // show up here.
  for (const auto& req : server.requests()) EXPECT_TRUE(req.target.starts_with("/acme/download/")) << req.target;
}

TEST(CheckUpdate, OrdinaryBuildUsesTheDefaultReleaseList) {
  const brand::Edition& e = brand::BuildEdition();
  EXPECT_FALSE(e.CompanyActive());
  EXPECT_EQ(e.ReleaseList(), e.ReleaseListURL);
  EXPECT_TRUE(e.ReleaseListURL.starts_with("https://"));
  EXPECT_TRUE(e.ReleaseListURL.ends_with("/download/latest.json"));
}
