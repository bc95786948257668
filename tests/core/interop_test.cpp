// The wire format proven by clients we did not write: curl with a client
// certificate made by the openssl command talks to a node.

#include <signal.h>
#include <sys/wait.h>
#include <boost/json.hpp>
#include <regex>

#include "node_fixture.h"
#include "support/proc.h"

using namespace testnode;

namespace {

class Curl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveCommand("curl") || !haveCommand("openssl")) GTEST_SKIP() << "skipped: needs curl and openssl";
    for (const char* who : {"eins", "zwei"}) {
      auto r = runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=" +
                          std::string(who) + " -keyout " + shq(certs / (std::string(who) + ".key")) + " -out " +
                          shq(certs / (std::string(who) + ".pem")) + " 2>&1");
      ASSERT_EQ(r.status, 0) << r.out;
    }
    fingerprint = fingerprintOf("eins");
    ASSERT_TRUE(b.start());
  }

  std::string fingerprintOf(const std::string& who) {
    auto r = runCommand("openssl x509 -in " + shq(certs / (who + ".pem")) + " -noout -fingerprint -sha256");
    std::string hex;
    for (char c : r.out.substr(r.out.find('=') + 1)) {
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
    }
    return hex;
  }

  // Runs curl against the node; returns "<status>\n<body>".
  std::string curl(const std::string& method, const std::string& target, const std::string& args = "",
                   const std::string& who = "eins") {
    std::string cmd = "curl -sS --http1.1 --tlsv1.3 -k --max-time 20 --cert " + shq(certs / (who + ".pem")) +
                      " --key " + shq(certs / (who + ".key")) + " -X " + method + " -w '\\n%{http_code}' " + args +
                      " " + shq("https://127.0.0.1:" + std::to_string(b.port) + target);
    if (method == "HEAD") cmd = std::regex_replace(cmd, std::regex("-X HEAD"), "-I");
    auto r = runCommand(cmd + " 2>&1");
    size_t nl = r.out.rfind('\n');
    return r.out.substr(nl + 1) + "\n" + r.out.substr(0, nl);
  }

  std::string postOffer(const std::string& json, const std::string& who = "eins") {
    EXPECT_TRUE(base::writeFileAtomic(certs / "offer.json", json, 0600));
    return curl("POST", "/brisken/v1/offer",
                "-H 'Content-Type: application/json' --data-binary @" + shq(certs / "offer.json"), who);
  }

  std::string sessionOf(const std::string& reply) {
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("\"session\":\"([0-9a-f]{32})\""))) return "";
    return m[1];
  }

  TempDir certs;
  Device b{"Bernd", shortLimits()};
  std::string fingerprint;
  // Read by the node's threads, moved on by the test.
  std::atomic<std::chrono::steady_clock::time_point> fakeNow{std::chrono::steady_clock::now()};

  core::NodeLimits shortLimits() {
    core::NodeLimits l;
    l.askTimeout = 2s;
    l.now = [this] { return fakeNow.load(); };
    return l;
  }
};

}  // namespace

TEST_F(Curl, InfoAndRouting) {
  std::string info = curl("GET", "/brisken/v1/info");
  EXPECT_EQ(info, "200\n{\"p\":\"brisken/1\",\"fp\":\"" + b.identity.Fingerprint +
                      "\",\"name\":\"Bernd\",\"os\":\"linux\",\"dev\":\"desktop\",\"port\":" + std::to_string(b.port) +
                      ",\"ver\":\"1.0.4\",\"folders\":true}\n");
  EXPECT_EQ(curl("HEAD", "/brisken/v1/info").substr(0, 4), "200\n");
  EXPECT_EQ(curl("GET", "/brisken/v1/offer").substr(0, 4), "405\n");
  EXPECT_EQ(curl("POST", "/brisken/v1/info").substr(0, 4), "405\n");
  EXPECT_EQ(curl("GET", "/brisken/v1/nix"), "404\n404 page not found\n");
  EXPECT_EQ(curl("GET", "/"), "404\n404 page not found\n");
  // Hidden mode does not change the info reply.
  b.node->SetDevice("Bernd", "linux", "desktop", "1.0.4", true);
  EXPECT_EQ(curl("GET", "/brisken/v1/info"), info);
}

TEST_F(Curl, OfferChecksInOrder) {
  const std::string id65(65, 'i');
  std::string files2001 = "[";
  for (int i = 0; i < 2001; ++i)
    files2001 += std::string(i ? "," : "") + "{\"id\":\"" + std::to_string(i) + "\",\"name\":\"a\",\"size\":1}";
  files2001 += "]";
  std::string nested(100, '[');
  nested += std::string(100, ']');
  struct Case {
    std::string what, body, want;
  };
  const std::string bad = "400\n{\"error\":\"ungültiges Angebot\"}\n";
  const std::string badFile = "400\n{\"error\":\"ungültige Datei im Angebot\"}\n";
  const Case cases[] = {
      {"not JSON", "kein json", bad},
      {"truncated", "{\"files\":[{\"id\":\"1\"", bad},
      {"deeply nested", "{\"files\":" + nested + "}", bad},
      {"wrong type", "{\"files\":\"a.txt\"}", bad},
      {"size as text", "{\"files\":[{\"id\":\"1\",\"name\":\"a\",\"size\":\"5\"}]}", bad},
      {"nothing offered", "{\"from\":{\"name\":\"x\"},\"files\":[],\"text\":\" \\t\\n\"}", bad},
      {"2001 files", "{\"files\":" + files2001 + "}", bad},
      {"text over 1 MiB", "{\"text\":\"" + std::string(1048577, 't') + "\"}", bad},
      {"over 16 MiB", "{\"files\":[{\"id\":\"1\",\"name\":\"" + std::string(17 << 20, 'n') + "\",\"size\":1}]}", bad},
      {"empty id", "{\"files\":[{\"id\":\"\",\"name\":\"a\",\"size\":1}]}", badFile},
      {"65-byte id", "{\"files\":[{\"id\":\"" + id65 + "\",\"name\":\"a\",\"size\":1}]}", badFile},
      {"repeated id", "{\"files\":[{\"id\":\"1\",\"name\":\"a\",\"size\":1},{\"id\":\"1\",\"name\":\"b\",\"size\":1}]}",
       badFile},
      {"negative size", "{\"files\":[{\"id\":\"1\",\"name\":\"a\",\"size\":-1}]}", badFile},
  };
  for (const Case& c : cases) EXPECT_EQ(postOffer(c.body), c.want) << c.what;
  EXPECT_TRUE(b.node->Transfers().empty());

  // Exactly 1 MiB of text is allowed; trailing bytes after the value are ignored;
  // the reply to a text-only offer is "{}" and a line feed.
  EXPECT_EQ(postOffer("{\"text\":\"" + std::string(1048576, 't') + "\"} trailing junk"), "200\n{}\n");
  // A name of control characters only becomes "Unbekanntes Gerät".
  EXPECT_EQ(postOffer("{\"from\":{\"name\":\"\\u0001\\t\"},\"text\":\"hi\"}"), "200\n{}\n");
  EXPECT_EQ(b.node->Transfers().at(0).Peer, "Unbekanntes Gerät");
}

TEST_F(Curl, UploadsAndCancel) {
  std::string reply = postOffer(
      "{\"from\":{\"name\":\"curl\",\"os\":\"linux\",\"dev\":\"desktop\",\"ver\":\"9\"},\"files\":["
      "{\"id\":\"1\",\"name\":\"../../etc/passwd\",\"size\":5},"
      "{\"id\":\"zwei zwei\",\"name\":\"b.txt\",\"size\":4},"
      "{\"id\":\"3\",\"name\":\"c.txt\",\"size\":3}]}");
  const std::string sid = sessionOf(reply);
  ASSERT_FALSE(sid.empty()) << reply;
  EXPECT_NE(reply.find("\"accept\":[\"1\",\"zwei zwei\",\"3\"]"), std::string::npos) << reply;
  ASSERT_TRUE(base::writeFileAtomic(certs / "five", "fünf", 0600));  // 5 bytes
  ASSERT_TRUE(base::writeFileAtomic(certs / "four", "vier", 0600));
  const std::string octet = "-H 'Content-Type: application/octet-stream' --data-binary @";

  // Another device cannot use the session.
  EXPECT_EQ(curl("PUT", "/brisken/v1/file?f=1&s=" + sid, octet + shq(certs / "five"), "zwei"),
            "404\n{\"error\":\"unbekannte Sitzung oder Datei\"}\n");
  EXPECT_EQ(curl("POST", "/brisken/v1/cancel?s=" + sid, "", "zwei"), "200\n{}\n");
  EXPECT_EQ(b.node->Transfers().at(0).State, core::State::Running);

  EXPECT_EQ(curl("PUT", "/brisken/v1/file?f=1&s=" + sid, octet + shq(certs / "five")), "200\n{}\n");
  // Placed in a moment, with the next files or alone.
  EXPECT_TRUE(eventually([&] { return base::readFile(b.saveDir + "/passwd").value_or("") == "fünf"; }));
  // The same file a second time: 404.
  EXPECT_EQ(curl("PUT", "/brisken/v1/file?f=1&s=" + sid, octet + shq(certs / "five")),
            "404\n{\"error\":\"unbekannte Sitzung oder Datei\"}\n");
  // Form-encoded identifier, sent chunked (no stated length).
  EXPECT_EQ(curl("PUT", "/brisken/v1/file?f=zwei+zwei&s=" + sid,
                 "-H 'Transfer-Encoding: chunked' " + octet + shq(certs / "four")),
            "200\n{}\n");
  // Cancel by the sender ends the session; the last file is refused.
  EXPECT_EQ(curl("POST", "/brisken/v1/cancel?s=" + sid), "200\n{}\n");
  auto t = b.node->Transfers().at(0);
  EXPECT_EQ(t.State, core::State::Cancelled);
  EXPECT_EQ(t.Error, "vom Sender abgebrochen");
  EXPECT_EQ(t.Saved.size(), 2u);
  EXPECT_EQ(curl("PUT", "/brisken/v1/file?f=3&s=" + sid, "--data-binary abc"),
            "404\n{\"error\":\"unbekannte Sitzung oder Datei\"}\n");
  // Unknown session: still 200.
  EXPECT_EQ(curl("POST", "/brisken/v1/cancel?s=unbekannt"), "200\n{}\n");
}

TEST_F(Curl, ExpectContinueIsAnsweredWhenTheBodyIsWantedOnly) {
  // curl asks for "100 Continue" before a body over a megabyte and waits for it; here it
  // waits longer than the whole request may take, so an unanswered expectation fails.
  ASSERT_TRUE(base::writeFileAtomic(certs / "big", std::string(1 << 20, 'x'), 0600));
  const std::string upload =
      "-v --expect100-timeout 60 -H 'Expect: 100-continue' "
      "-H 'Content-Type: application/octet-stream' --data-binary @" +
      shq(certs / "big");
  std::string reply = postOffer("{\"files\":[{\"id\":\"1\",\"name\":\"gross.bin\",\"size\":1048576}]}");
  const std::string sid = sessionOf(reply);
  ASSERT_FALSE(sid.empty()) << reply;

  std::string out = curl("PUT", "/brisken/v1/file?f=1&s=" + sid, upload);
  EXPECT_EQ(out.substr(0, 4), "200\n") << out;
  EXPECT_NE(out.find("< HTTP/1.1 100 Continue"), std::string::npos) << out;
  EXPECT_EQ(base::readFile(b.saveDir + "/gross.bin").value(), std::string(1 << 20, 'x'));

  // Refused before the body: the final answer comes at once, and no invitation to send.
  out = curl("PUT", "/brisken/v1/file?f=1&s=" + sid, upload);
  EXPECT_EQ(out.substr(0, 4), "404\n") << out;
  EXPECT_EQ(out.find("100 Continue"), std::string::npos) << out;
}

TEST_F(Curl, WrongSizesFailTheTransfer) {
  struct Case {
    std::string what, args, want, error;
  };
  ASSERT_TRUE(base::writeFileAtomic(certs / "six", "sechs!", 0600));
  ASSERT_TRUE(base::writeFileAtomic(certs / "four", "vier", 0600));
  const std::string octet = "-H 'Content-Type: application/octet-stream' --data-binary @";
  const Case cases[] = {
      {"stated length differs", octet + shq(certs / "six"), "400\n{\"error\":\"Größe passt nicht zum Angebot\"}\n",
       "Größe passt nicht"},
      {"one byte too long, chunked", "-H 'Transfer-Encoding: chunked' " + octet + shq(certs / "six"),
       "500\n{\"error\":\"Datei unvollständig\"}\n", "Datei unvollständig"},
      {"too short, chunked", "-H 'Transfer-Encoding: chunked' " + octet + shq(certs / "four"),
       "500\n{\"error\":\"Datei unvollständig\"}\n", "Datei unvollständig"},
  };
  for (const Case& c : cases) {
    std::string reply = postOffer(
        "{\"files\":[{\"id\":\"1\",\"name\":\"a.txt\",\"size\":5},"
        "{\"id\":\"2\",\"name\":\"b.txt\",\"size\":1}]}");
    const std::string sid = sessionOf(reply);
    ASSERT_FALSE(sid.empty()) << reply;
    EXPECT_EQ(curl("PUT", "/brisken/v1/file?f=1&s=" + sid, c.args), c.want) << c.what;
    auto t = b.node->Transfers().at(0);
    EXPECT_EQ(t.State, core::State::Failed) << c.what;
    EXPECT_EQ(t.Error, c.error) << c.what;
    // The session is over; nothing half-written stays behind.
    EXPECT_EQ(curl("PUT", "/brisken/v1/file?f=2&s=" + sid, "--data-binary x"),
              "404\n{\"error\":\"unbekannte Sitzung oder Datei\"}\n");
    EXPECT_EQ(b.node->Transfers().at(0).Error, c.error) << c.what;
    EXPECT_TRUE(entries(b.saveDir).empty()) << c.what;
  }
}

TEST_F(Curl, ASessionWhoseSenderWentQuietEndsItsRecord) {
  // The sender's link died after the offer, or between two files: no upload comes.
  std::string reply = postOffer(
      "{\"files\":[{\"id\":\"1\",\"name\":\"a.txt\",\"size\":1},"
      "{\"id\":\"2\",\"name\":\"b.txt\",\"size\":1}]}");
  const std::string sid = sessionOf(reply);
  ASSERT_FALSE(sid.empty()) << reply;
  EXPECT_EQ(curl("PUT", "/brisken/v1/file?f=1&s=" + sid, "--data-binary x"), "200\n{}\n");
  const auto quiet = core::NodeLimits{}.progressTimeout;
  fakeNow = fakeNow.load() + quiet;
  b.node->cleanupSessions();  // exactly the limit: still there
  EXPECT_EQ(b.node->Transfers().at(0).State, core::State::Running);
  fakeNow = fakeNow.load() + 2s;
  b.node->cleanupSessions();
  EXPECT_EQ(b.node->Transfers().at(0).State, core::State::Failed);
  EXPECT_EQ(b.node->Transfers().at(0).Error, "Verbindung abgebrochen: keine Antwort vom Gerät");
  EXPECT_EQ(curl("PUT", "/brisken/v1/file?f=2&s=" + sid, "--data-binary x"),
            "404\n{\"error\":\"unbekannte Sitzung oder Datei\"}\n");
  // The file that arrived whole stays.
  EXPECT_TRUE(eventually([&] { return base::readFile(b.saveDir + "/a.txt").value_or("") == "x"; }));
}

TEST_F(Curl, ClientWithoutCertificateIsRefused) {
  auto r =
      runCommand("curl -sS -k --tlsv1.3 --max-time 10 -w '%{http_code}' https://127.0.0.1:" + std::to_string(b.port) +
                 "/brisken/v1/info 2>&1");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_TRUE(b.node->Transfers().empty());
}

TEST_F(Curl, ProbeOfAnotherHttpsServiceFindsNoTarnwick) {
  // openssl's own test server answers any GET with an HTML page. A free port can be
  // taken by a parallel test before the server binds it; then it ends, and another
  // port is tried.
  int port = 0;
  pid_t pid = -1;
  struct Kill {
    pid_t& pid;
    ~Kill() {
      if (pid <= 0) return;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } kill{pid};
  for (int attempt = 0; attempt < 3 && pid < 0; ++attempt) {
    port = freeTcpPort();
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string cert = certs / "zwei.pem", key = certs / "zwei.key", accept = std::to_string(port);
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-tls1_3", "-accept", accept.c_str(), "-cert",
               cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool ended = false;
    const bool listening = eventually([&] {
                             if (::waitpid(pid, nullptr, WNOHANG) == pid) ended = true;
                             int fd = ended ? -1 : connectTcp(port);
                             if (fd >= 0) ::close(fd);
                             return fd >= 0 || ended;
                           }) &&
                           !ended;
    if (!listening) {
      if (!ended) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
      pid = -1;
    }
  }
  ASSERT_GT(pid, 0) << "openssl s_server did not start";
  auto r = b.node->Probe(base::Context::background(), "127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "dort läuft kein Tarnwick");
  EXPECT_TRUE(b.node->discovery().Peers().empty());
}
