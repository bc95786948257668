/*
 * Runs the theme feed check against a local TLS server and a temporary data folder. A test serves
 * a feed record and usually a pack, calls checkFeedWith with the version said to be running, then
 * compares the outcome, the reported version, the stored theme.zip and the requests the server
 * saw. The folder starts with a known old file, so an unwanted write shows up. Replies and the
 * request list stay on the server for the length of a test, which matters to the tests that loop
 * over cases.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/atomicfile.h"
#include "base/file.h"
#include "brand/theme.h"
#include "brand/ziputil.h"
#include "support/tempdir.h"
#include "testserver.h"
#include "testzip.h"

namespace {

// Made once and shared, because the server's certificate and the client's extra root must come
// from the same authority or the TLS handshake fails.
const TestCert& testCA() {
  static const TestCert ca = makeTestCA();
  return ca;
}

brand::HttpClient testClient(std::chrono::seconds timeout = std::chrono::seconds(30)) {
  brand::HttpOptions o;
  o.Timeout = timeout;
  o.ExtraRootsPEM = testCA().certPEM;
  return brand::HttpClient(o);
}

// The id "acme" must match the one inside a served pack, or the pack is refused.
brand::Edition companyAt(const TestServer& server) {
  brand::Edition e;
  e.Version = "1.0.4";
  e.CompanyID = "acme";
  e.CompanyServer = server.url("/firma/");
  return e;
}

// Puts the texts in without escaping, so they must hold no quotes or backslashes. The size is
// signed so that a case can send a negative one.
std::string feedJSON(int64_t version, const std::string& pack, const std::string& sha, int64_t size) {
  return "{\"version\": " + std::to_string(version) + ", \"pack\": \"" + pack + "\", \"sha256\": \"" + sha +
         "\", \"size\": " + std::to_string(size) + "}";
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast to unsigned char first.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Members are built in the order written here: server has to come before edition, whose address is
// read from it.
struct FeedFixture : ::testing::Test {
  TestServer server{testCA()};
  TempDir data;
  brand::HttpClient client = testClient();
  brand::Edition edition = companyAt(server);
  base::Context ctx = base::Context::background();
  // This text is no zip file, so it can't be mistaken for a pack that a test serves.
  const std::string oldPack = "alter Inhalt";

  void SetUp() override { ASSERT_TRUE(base::writeFileAtomic(data / "theme.zip", oldPack, 0600)); }

  // Serves a pack and a feed record that describes it.
  std::string servePack(int64_t version, const std::string& company = "acme") {
    // The checksum and size in the feed are taken from these same bytes, so the record and the
    // pack agree. The bytes are returned for comparison with the stored file.
    std::string pack = makePack(themeJSON(company, "Acme AG", version, R"({"accent": "#123456"})"));
    server.set("/packs/theme-" + std::to_string(version) + ".zip", pack);
    server.set("/firma/theme/theme.json",
               feedJSON(version, server.url("/packs/theme-" + std::to_string(version) + ".zip"), brand::sha256Hex(pack),
                        static_cast<int64_t>(pack.size())));
    return pack;
  }

  std::string stored() {
    auto b = base::readFile(data / "theme.zip");
    // A missing file gives a marker text instead of stopping the test, so the comparison fails
    // with a readable message.
    return b ? *b : std::string("<fehlt>");
  }
  bool tmpLeft() {
    for (const auto& e : std::filesystem::directory_iterator(data.path())) {
      // Anything besides theme.zip counts as a leftover, whatever name the temporary file had.
      if (e.path().filename() != "theme.zip") return true;
    }
    return false;
  }
};

}  // namespace

TEST_F(FeedFixture, StoresANewerPackOwnerOnly) {
  const std::string pack = servePack(5);
  brand::FeedCheck r = brand::checkFeedWith(ctx, edition, client, data.path(), 4);
  // The streamed text is evaluated just when the check fails, so error() isn't called on a
  // success.
  ASSERT_TRUE(r.Outcome) << r.Outcome.error().text();
  EXPECT_EQ(r.Version, 5);
  EXPECT_EQ(stored(), pack);
  EXPECT_FALSE(tmpLeft());
  struct stat st {};
  ASSERT_EQ(::stat((data / "theme.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The next start picks it up.
  brand::Theme t = brand::loadWith(edition, data.path());
  EXPECT_EQ(t.Version, 5);
  EXPECT_EQ(t.Palette.Accent, (brand::Color{0x12, 0x34, 0x56, 255}));
  // The feed was fetched at the company server address followed by "theme/theme.json".
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/firma/theme/theme.json");
  EXPECT_EQ(reqs[1].target, "/packs/theme-5.zip");
}

TEST_F(FeedFixture, CapitalChecksumAccepted) {
  std::string pack = makePack(themeJSON("acme", "Acme AG", 6));
  server.set("/p.zip", pack);
  // The digest is sent in capitals, while sha256Hex yields the form the other tests send; the
  // comparison must ignore case.
  server.set("/firma/theme/theme.json",
             feedJSON(6, server.url("/p.zip"), upper(brand::sha256Hex(pack)), static_cast<int64_t>(pack.size())));
  brand::FeedCheck r = brand::checkFeedWith(ctx, edition, client, data.path(), 0);
  ASSERT_TRUE(r.Outcome) << r.Outcome.error().text();
  EXPECT_EQ(r.Version, 6);
  EXPECT_EQ(stored(), pack);
}

TEST_F(FeedFixture, NothingToDoLeavesEverythingAlone) {
  std::string pack = makePack(themeJSON("acme", "Acme AG", 6));
  server.set("/p.zip", pack);
  const std::string sha = brand::sha256Hex(pack);
  const int64_t size = static_cast<int64_t>(pack.size());
  struct Case {
    std::string name;
    std::string feed;
    int64_t current;
  };
  // A record with nothing to fetch is a success with version 0, not an error. 41943041 is 40 ×
  // 1024 × 1024 + 1, one byte over the limit. The empty record is tried with current version 0, so
  // a missing version must not count as newer than 0.
  const std::vector<Case> cases = {
      {"version already running", feedJSON(6, server.url("/p.zip"), sha, size), 6},
      {"older version", feedJSON(5, server.url("/p.zip"), sha, size), 6},
      {"size 0", feedJSON(7, server.url("/p.zip"), sha, 0), 6},
      {"size above 40 MiB", feedJSON(7, server.url("/p.zip"), sha, 41943041), 6},
      {"negative size", feedJSON(7, server.url("/p.zip"), sha, -5), 6},
      {"http pack address", feedJSON(7, "http://127.0.0.1/p.zip", sha, size), 6},
      {"empty record", "{}", 0},
  };
  for (const auto& c : cases) {
    server.set("/firma/theme/theme.json", c.feed);
    // The server's list grows from case to case, so the count is taken afresh and must rise by
    // exactly one.
    const size_t before = server.requests().size();
    brand::FeedCheck r = brand::checkFeedWith(ctx, edition, client, data.path(), c.current);
    EXPECT_TRUE(r.Outcome) << c.name << ": " << r.Outcome.error().text();
    EXPECT_EQ(r.Version, 0) << c.name;
    EXPECT_EQ(server.requests().size(), before + 1) << c.name << ": only the feed is fetched";
    EXPECT_EQ(stored(), oldPack) << c.name;
  }
}

TEST_F(FeedFixture, SizeLimitItselfIsAllowed) {
  // A feed naming exactly 40 MiB passes the checks and the pack is fetched; its checksum
  // then decides (here the served body is not that pack).
  server.set("/p.zip", "klein");
  // 41943040 is 40 × 1024 × 1024. The body has just 5 bytes and the checksum is 64 times "a", so
  // the pack is bound to fail once fetched; the two requests counted below show that it was
  // fetched.
  server.set("/firma/theme/theme.json", feedJSON(7, server.url("/p.zip"), std::string(64, 'a'), 41943040));
  brand::FeedCheck r = brand::checkFeedWith(ctx, edition, client, data.path(), 6);
  ASSERT_FALSE(r.Outcome);
  EXPECT_EQ(r.Outcome.error().text(), "Theme-Paket beschädigt");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(FeedFixture, BadPacksAreReportedAndNeverStored) {
  const std::string good = makePack(themeJSON("acme", "Acme AG", 8));
  const std::string foreign = makePack(themeJSON("globex", "Globex", 8));
  const std::string otherVersion = makePack(themeJSON("acme", "Acme AG", 9));
  const std::string notZip = "kein Paket, nur Text";
  struct Case {
    std::string name;
    TestServer::Reply reply;  // what the pack address answers
    std::string sha;
    int64_t size;
    std::string want;
  };
  // The first three cases send a body that doesn't fit the feed's checksum and are reported as
  // damaged, the 404 page included. The altered byte keeps the length, so the size alone can't
  // reveal it. The last three have matching checksum and size, get past that step, and are refused
  // for their content as invalid.
  const std::vector<Case> cases = {
      {"one byte short", TestServer::ok(good.substr(0, good.size() - 1)), brand::sha256Hex(good),
       static_cast<int64_t>(good.size()), "Theme-Paket beschädigt"},
      {"altered byte", TestServer::ok(std::string(good).replace(10, 1, "#")), brand::sha256Hex(good),
       static_cast<int64_t>(good.size()), "Theme-Paket beschädigt"},
      {"404 page", TestServer::status(404, "nicht da"), brand::sha256Hex(good), static_cast<int64_t>(good.size()),
       "Theme-Paket beschädigt"},
      {"another company", TestServer::ok(foreign), brand::sha256Hex(foreign), static_cast<int64_t>(foreign.size()),
       "Theme-Paket ungültig"},
      {"version differs from feed", TestServer::ok(otherVersion), brand::sha256Hex(otherVersion),
       static_cast<int64_t>(otherVersion.size()), "Theme-Paket ungültig"},
      {"not a zip", TestServer::ok(notZip), brand::sha256Hex(notZip), static_cast<int64_t>(notZip.size()),
       "Theme-Paket ungültig"},
  };
  for (const auto& c : cases) {
    server.set("/p.zip", c.reply);
    server.set("/firma/theme/theme.json", feedJSON(8, server.url("/p.zip"), c.sha, c.size));
    brand::FeedCheck r = brand::checkFeedWith(ctx, edition, client, data.path(), 1);
    // Must stop the test on failure, because the next line reads the error, which exists only when
    // the check failed.
    ASSERT_FALSE(r.Outcome) << c.name;
    EXPECT_EQ(r.Outcome.error().text(), c.want) << c.name;
    EXPECT_EQ(r.Version, 0) << c.name;
    EXPECT_EQ(stored(), oldPack) << c.name;
    EXPECT_FALSE(tmpLeft()) << c.name;
  }
}

TEST_F(FeedFixture, CutConnectionIsATransportError) {
  const std::string good = makePack(themeJSON("acme", "Acme AG", 8));
  server.set("/p.zip", TestServer::cut(good, good.size() / 2));
  server.set("/firma/theme/theme.json",
             feedJSON(8, server.url("/p.zip"), brand::sha256Hex(good), static_cast<int64_t>(good.size())));
  brand::FeedCheck r = brand::checkFeedWith(ctx, edition, client, data.path(), 1);
  ASSERT_FALSE(r.Outcome);
  // A transfer that breaks off must not be reported as a damaged pack, so the two causes stay
  // distinguishable. The exact wording isn't fixed here.
  EXPECT_NE(r.Outcome.error().text(), "Theme-Paket beschädigt");
  EXPECT_EQ(r.Version, 0);
  EXPECT_EQ(stored(), oldPack);
}

TEST_F(FeedFixture, FeedErrors) {
  struct Case {
    std::string name;
    std::optional<TestServer::Reply> reply;  // none: not served (404)
    std::string want;                        // exact, or "" for any error
  };
  const std::string feedURL = server.url("/firma/theme/theme.json");
  // The 404 case has to come first: it relies on nothing having been set at the feed address, and
  // a reply set by a later case stays there.
  const std::vector<Case> cases = {
      {"404", std::nullopt, feedURL + ": 404 Not Found"},
      {"500", TestServer::status(500, "{}"), feedURL + ": 500 Internal Server Error"},
      {"not JSON", TestServer::ok("version=3"), ""},
      {"wrong types", TestServer::ok(R"({"version": "3", "pack": 1})"), ""},
      {"array", TestServer::ok("[]"), ""},
      {"cut JSON", TestServer::ok(R"({"version": 3, "pack": ")"), ""},
  };
  for (const auto& c : cases) {
    if (c.reply) server.set("/firma/theme/theme.json", *c.reply);
    brand::FeedCheck r = brand::checkFeedWith(ctx, edition, client, data.path(), 1);
    ASSERT_FALSE(r.Outcome) << c.name;
    // Where the record can't be decoded, any error will do, so the test doesn't depend on the
    // parser's wording.
    if (!c.want.empty()) {
      EXPECT_EQ(r.Outcome.error().text(), c.want) << c.name;
    }
    EXPECT_EQ(r.Version, 0) << c.name;
    EXPECT_EQ(stored(), oldPack) << c.name;
  }
}

TEST_F(FeedFixture, OnlyTheFirstJSONValueWithin4MiBIsRead) {
  std::string pack = makePack(themeJSON("acme", "Acme AG", 3));
  server.set("/p.zip", pack);
  // Something follows the record: it is never looked at.
  server.set("/firma/theme/theme.json",
             feedJSON(3, server.url("/p.zip"), brand::sha256Hex(pack), static_cast<int64_t>(pack.size())) +
                 "\n kein JSON mehr {{{");
  brand::FeedCheck r = brand::checkFeedWith(ctx, edition, client, data.path(), 1);
  ASSERT_TRUE(r.Outcome) << r.Outcome.error().text();
  EXPECT_EQ(r.Version, 3);

  // A record that only ends after 4 MiB fails to decode.
  std::string padded = "{\"pad\": \"" + std::string(brand::kFeedLimit, ' ') + "\", \"version\": 9}";
  // The padding alone is as long as the limit and 9 characters stand before it, so the closing
  // quote lies beyond what is read and the JSON is cut inside a string. Version 9 would be newer
  // than 1 if it were ever seen.
  server.set("/firma/theme/theme.json", padded);
  brand::FeedCheck r2 = brand::checkFeedWith(ctx, edition, client, data.path(), 1);
  EXPECT_FALSE(r2.Outcome);
}

TEST_F(FeedFixture, OrdinaryEditionSendsNoRequest) {
  // A newer pack is on offer, so the silence checked below comes from the edition and not from a
  // lack of updates.
  servePack(5);
  brand::Edition ordinary = edition;
  ordinary.CompanyID = "";
  brand::Edition plainHttp = edition;
  plainHttp.CompanyServer = "http://127.0.0.1:" + std::to_string(server.port()) + "/firma/";
  // One copy lacks the company id, the other has an http address; either is enough to switch the
  // check off without an error.
  for (const auto& e : {ordinary, plainHttp}) {
    brand::FeedCheck r = brand::checkFeedWith(ctx, e, client, data.path(), 0);
    EXPECT_TRUE(r.Outcome);
    EXPECT_EQ(r.Version, 0);
  }
  // The program's own build is the ordinary edition.
  brand::FeedCheck r = brand::CheckFeed(ctx, data.path(), 0);
  EXPECT_TRUE(r.Outcome);
  EXPECT_EQ(r.Version, 0);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(stored(), oldPack);
}

TEST_F(FeedFixture, RenameFailureStillReportsTheVersion) {
  servePack(5);
  // "theme.zip" is a non-empty folder: the pack is written to a temporary file but cannot be renamed.
  std::filesystem::remove(data / "theme.zip");
  // A file can't be renamed onto a folder. The old file has to be removed first, since no folder
  // can be created under its name while it exists.
  std::filesystem::create_directories(data / "theme.zip/x");
  brand::FeedCheck r = brand::checkFeedWith(ctx, edition, client, data.path(), 1);
  // Version and Outcome are independent: 5 says that the pack was accepted, not that it was
  // stored, so a caller has to look at both.
  EXPECT_EQ(r.Version, 5);
  EXPECT_FALSE(r.Outcome);
}
