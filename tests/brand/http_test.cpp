// The HTTPS client: certificate and host-name checks, statuses, limits, faults.
#include "brand/httpclient.h"

#include <gtest/gtest.h>

#include <thread>

#include "brand/update.h"
#include "testserver.h"

namespace {

// Built on the first call and then shared by the tests here. The server's certificate and the
// client's trusted root must come from this one object, because another call of makeTestCA would
// give a different authority that does not match.
const TestCert& testCA() {
  static const TestCert ca = makeTestCA();
  return ca;
}

// The PEM text becomes an extra root for this client only. The 30-second default keeps the
// client's own limit out of the way in tests where a cancel after 200 ms or a context deadline of
// 300 ms has to end the request.
brand::HttpClient clientTrusting(const std::string& pem, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  brand::HttpOptions o;
  o.Timeout = timeout;
  o.ExtraRootsPEM = pem;
  return brand::HttpClient(o);
}

base::Context bg() { return base::Context::background(); }

}  // namespace

TEST(HttpClient, TrustedServerAnswers) {
  TestServer server(testCA());
  server.set("/a", "hallo");
  brand::HttpClient client = clientTrusting(testCA().certPEM);
  // The same page is fetched by the server's own URL and by the name localhost, so the default
  // test certificate has to be good for both.
  for (const std::string& url : {server.url("/a"), "https://localhost:" + std::to_string(server.port()) + "/a"}) {
    auto res = client.Get(bg(), url);
    ASSERT_TRUE(res) << url << ": " << res.error().text();
    EXPECT_EQ((*res)->Status(), 200);
    EXPECT_EQ((*res)->StatusText(), "200 OK");
    auto body = (*res)->ReadAtMost(100);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "hallo");
  }
}

TEST(HttpClient, UnknownAuthorityRefused) {
  TestServer server(testCA());
  server.set("/a", "hallo");
  // Only the system's trust store: the test authority is not in it.
  brand::HttpClient plain;
  auto res = plain.Get(bg(), server.url("/a"));
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().text().find("Serverzertifikat abgelehnt"), std::string::npos) << res.error().text();
  // Another authority does not help either.
  brand::HttpClient other = clientTrusting(makeTestCA("Andere CA").certPEM);
  // This client does trust an extra root, but one with its own key and name, so the server's chain
  // does not end in it.
  auto res2 = other.Get(bg(), server.url("/a"));
  ASSERT_FALSE(res2);
  EXPECT_NE(res2.error().text().find("Serverzertifikat abgelehnt"), std::string::npos) << res2.error().text();
  // The refused client never got to send a request.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, HostNameMustMatchTheCertificate) {
  // A certificate from the trusted authority, but for another name.
  TestServer server(testCA(), makeServerCert(testCA(), {"DNS:updates.example"}));
  server.set("/a", "hallo");
  brand::HttpClient client = clientTrusting(testCA().certPEM);
  // The chain itself is trusted here, so the refusal has to come from the name check: neither
  // address is updates.example.
  for (const std::string& url : {server.url("/a"), "https://localhost:" + std::to_string(server.port()) + "/a"}) {
    auto res = client.Get(bg(), url);
    ASSERT_FALSE(res) << url;
    EXPECT_NE(res.error().text().find("Serverzertifikat abgelehnt"), std::string::npos) << res.error().text();
  }
  EXPECT_TRUE(server.requests().empty());
}

// No server is started. Plain HTTP, another scheme, text that is no address and an empty string
// must each come back as an error result.
TEST(HttpClient, OnlyHttpsAddresses) {
  brand::HttpClient client;
  for (const char* url : {"http://127.0.0.1:1/a", "ftp://x/y", "kein url", ""}) {
    auto res = client.Get(bg(), url);
    EXPECT_FALSE(res) << url;
  }
}

TEST(HttpClient, RedirectsToHttpsAreFollowed) {
  TestServer server(testCA());
  // The target is relative, so the client has to resolve it against the server's address. The
  // query must survive as well: the page is registered as "/neu?x=1".
  server.set("/alt", TestServer::redirect(302, "/neu?x=1"));
  server.set("/neu?x=1", "angekommen");
  server.set("/unsicher", TestServer::redirect(301, "http://127.0.0.1/neu"));
  brand::HttpClient client = clientTrusting(testCA().certPEM);
  auto res = client.Get(bg(), server.url("/alt"));
  ASSERT_TRUE(res) << res.error().text();
  // Status and body belong to the last answer in the chain, not to the 302 before it.
  EXPECT_EQ((*res)->Status(), 200);
  EXPECT_EQ(*(*res)->ReadAtMost(100), "angekommen");
  // Never from HTTPS down to plain HTTP.
  auto down = client.Get(bg(), server.url("/unsicher"));
  EXPECT_FALSE(down);
}

TEST(HttpClient, TimeoutCoversTheWholeRequest) {
  TestServer server(testCA());
  server.set("/still", TestServer::hang());
  // The limit comes from the client's options here, while ContextDeadlineEndsTheRequest sets it on
  // the context. Both must end in ErrorKind::Timeout, so a caller can treat them alike.
  brand::HttpClient client = clientTrusting(testCA().certPEM, std::chrono::milliseconds(300));
  auto res = client.Get(bg(), server.url("/still"));
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is(base::ErrorKind::Timeout)) << res.error().text();
}

TEST(HttpClient, CancelEndsAWaitingRequest) {
  TestServer server(testCA());
  server.set("/still", TestServer::hang());
  brand::HttpClient client = clientTrusting(testCA().certPEM);
  base::Context ctx = base::Context::withCancel(bg());
  // The lambda holds a copy of the context, so cancelling the copy has to reach the one given to
  // Get. The 200 ms let the request get as far as waiting for its answer.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.cancel();
  });
  auto res = client.Get(ctx, server.url("/still"));
  // Join before the first ASSERT: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is(base::ErrorKind::Cancelled)) << res.error().text();

  // A context that already ended sends nothing.
  const size_t before = server.requests().size();
  auto again = client.Get(ctx, server.url("/still"));
  ASSERT_FALSE(again);
  // Compared with the count from before and not with zero, since the cancelled request may already
  // have been recorded.
  EXPECT_EQ(server.requests().size(), before);
}

TEST(HttpClient, ContextDeadlineEndsTheRequest) {
  TestServer server(testCA());
  server.set("/still", TestServer::hang());
  brand::HttpClient client = clientTrusting(testCA().certPEM);
  auto ctx = base::Context::withTimeout(bg(), std::chrono::milliseconds(300));
  auto res = client.Get(ctx, server.url("/still"));
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is(base::ErrorKind::Timeout)) << res.error().text();
}

TEST(HttpClient, RefusedConnection) {
  // A port that was free a moment ago: nothing listens there.
  int port = 0;
  {
    TestServer s(testCA());
    port = s.port();
  }
  brand::HttpClient client = clientTrusting(testCA().certPEM);
  auto res = client.Get(bg(), "https://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_FALSE(res);
  // The error text has to name the host that could not be reached.
  EXPECT_NE(res.error().text().find("127.0.0.1"), std::string::npos) << res.error().text();
}

TEST(GetBytes, SendsNoCacheAndKeepsToTheLimit) {
  TestServer server(testCA());
  brand::HttpClient client = clientTrusting(testCA().certPEM);
  server.set("/genau", std::string(1000, 'x'));
  server.set("/mehr", std::string(1001, 'x'));
  // The limit is inclusive: 1000 bytes pass with a limit of 1000, 1001 bytes fail and none of the
  // body is returned.
  auto exact = brand::getBytes(bg(), client, server.url("/genau"), 1000);
  ASSERT_TRUE(exact) << exact.error().text();
  EXPECT_EQ(exact->size(), 1000u);
  auto more = brand::getBytes(bg(), client, server.url("/mehr"), 1000);
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().text(), server.url("/mehr") + ": zu groß");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // at() throws if the header is missing, which also fails the test. The lookup uses lower case,
  // the form in which the test server keeps header names.
  for (const auto& r : reqs) EXPECT_EQ(r.headers.at("cache-control"), "no-cache");
}

TEST(GetBytes, StatusAndFaults) {
  TestServer server(testCA());
  brand::HttpClient client = clientTrusting(testCA().certPEM);
  server.set("/weg", TestServer::status(410, "weg"));
  server.set("/kaputt", TestServer::cut(std::string(5000, 'k'), 100));
  // Nothing is registered under this path, so the server answers 404 by itself.
  auto missing = brand::getBytes(bg(), client, server.url("/nichts"), 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), server.url("/nichts") + ": 404 Not Found");
  auto gone = brand::getBytes(bg(), client, server.url("/weg"), 100);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), server.url("/weg") + ": 410 Gone");
  // The limit is far above the 5000 bytes of the body, so the error can only come from the broken
  // transfer. A partial body must not be returned as a success.
  auto cut = brand::getBytes(bg(), client, server.url("/kaputt"), 100000);
  EXPECT_FALSE(cut);
}

TEST(HttpClient, EndlessHeaderChunkLineOrTrailerFailsInsteadOfGrowing) {
  TestServer server(testCA());
  brand::HttpClient client = clientTrusting(testCA().certPEM);
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  struct Case {
    const char* path;
    std::string head, piece;
  };
  // Each case sends head once and then piece over and over, at a different spot where a parser
  // collects bytes: a header value, a chunk extension, the digits of a chunk size, and the trailer
  // after the last chunk. Repeating "0" keeps the size at zero while its line grows, so a check of
  // the number alone would not stop it.
  const Case cases[] = {
      {"/kopf", ok + "X-Lang: ", "a"},
      {"/erweiterung", ok + "Transfer-Encoding: chunked\r\n\r\n2;x=", "a"},
      {"/groesse", ok + "Transfer-Encoding: chunked\r\n\r\n", "0"},
      {"/anhang", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n", "X-Mehr: 1\r\n"},
  };
  for (const Case& c : cases) {
    server.set(c.path, TestServer::endless(c.head, c.piece));
    {
      auto res = client.Get(bg(), server.url(c.path));
      // Either outcome of Get is fine. With an endless header it has to fail itself; in the
      // chunked cases the header is complete, so the fault may show only when the body is read.
      // The largest possible limit makes sure that ReadAtMost does not fail because of its own
      // bound.
      if (res) {
        // A download's body may be big; only what comes beside it is bounded.
        EXPECT_FALSE((*res)->ReadAtMost(std::numeric_limits<size_t>::max())) << c.path;
      }
    }
    std::optional<size_t> sent;
    // Polls for up to 2000 times 10 ms, about 20 seconds. The assignment inside the condition
    // keeps the value for the checks below; an empty one means the server has not finished sending
    // yet.
    for (int i = 0; i < 2000 && !(sent = server.flooded(c.path)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(sent) << c.path;
    // The client hung up after its buffer limit plus what the sockets hold on the way.
    EXPECT_LT(*sent, 4u << 20) << c.path;
  }
}
