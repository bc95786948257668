#include "core/protocol.h"

#include <gtest/gtest.h>

#include "core/node.h"
#include "support/tempdir.h"
#include "base/fileutil.h"

TEST(Protocol, BaseURL) {
  EXPECT_EQ(core::baseURL("192.168.1.20", 53390), "https://192.168.1.20:53390/brisken/v1/");
  EXPECT_EQ(core::baseURL("fe80::1", 53390), "https://[fe80::1]:53390/brisken/v1/");
  EXPECT_EQ(core::baseURL("anna-pc.local", 1), "https://anna-pc.local:1/brisken/v1/");
}

TEST(Protocol, SplitAddress) {
  struct Case {
    std::string in, host;
    long port;
  };
  for (const Case& c : {Case{"192.168.1.7", "192.168.1.7", 53390}, Case{"192.168.1.7:5000", "192.168.1.7", 5000},
                        Case{"[fe80::1]:5000", "fe80::1", 5000}, Case{"fe80::1", "fe80::1", 53390},
                        Case{"[fe80::1]", "fe80::1", 53390}, Case{"host:abc", "host", 53390},
                        Case{"host:-5", "host", -5}, Case{"host:", "host", 53390}}) {
    auto [host, port] = core::splitAddress(c.in);
    EXPECT_EQ(host, c.host) << c.in;
    EXPECT_EQ(port, c.port) << c.in;
  }
}

TEST(Protocol, OfferRoundTripAndWireForm) {
  core::Offer o;
  o.From = {"Anna", "linux", "desktop", "1.0.4"};
  o.Files = {{"1", "a.txt", 5}, {"2", "b\xff.txt", 0}};
  EXPECT_EQ(core::encodeOffer(o),
            "{\"from\":{\"name\":\"Anna\",\"os\":\"linux\",\"dev\":\"desktop\",\"ver\":\"1.0.4\"},\"files\":["
            "{\"id\":\"1\",\"name\":\"a.txt\",\"size\":5},{\"id\":\"2\",\"name\":\"b\xef\xbf\xbd.txt\",\"size\":0}]}");
  o.Files.clear();
  o.Text = "hi";
  EXPECT_EQ(core::encodeOffer(o),
            "{\"from\":{\"name\":\"Anna\",\"os\":\"linux\",\"dev\":\"desktop\",\"ver\":\"1.0.4\"},\"files\":[],"
            "\"text\":\"hi\"}");
  auto back = core::decodeOffer(core::encodeOffer(o) + "\n{\"ignored\":1}");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->From, o.From);
  EXPECT_EQ(back->Text, "hi");
  EXPECT_EQ(back->TotalSize(), 0);
  auto big = core::decodeOffer("{\"files\":[{\"id\":\"1\",\"size\":9223372036854775807}],\"extra\":[1,2]}");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Files.at(0).Size, INT64_MAX);
  EXPECT_FALSE(core::decodeOffer("{\"files\":[{\"id\":\"1\",\"size\":9223372036854775808}]}"));
  EXPECT_FALSE(core::decodeOffer("{\"files\":[{\"id\":\"1\",\"size\":1.5}]}"));
  EXPECT_FALSE(core::decodeOffer("{\"from\":\"Anna\"}"));
}

TEST(Protocol, Replies) {
  EXPECT_EQ(core::encodeReply({}), "{}");
  core::offerReply r{"abc", {"1", "2"}, ""};
  EXPECT_EQ(core::encodeReply(r), "{\"session\":\"abc\",\"accept\":[\"1\",\"2\"]}");
  EXPECT_EQ(core::decodeReply("{\"error\":\"nein\"}\n").Error, "nein");
  EXPECT_EQ(core::decodeReply("kaputt").Session, "");
  EXPECT_TRUE(core::decodeReply("{\"accept\":[1]}").Accept.empty());
}

TEST(Protocol, StatFiles) {
  TempDir dir;
  ASSERT_TRUE(base::writeFileAtomic(dir / "a.txt", "12345", 0644));
  ASSERT_EQ(symlink((dir / "a.txt").c_str(), (dir / "link").c_str()), 0);
  auto [files, err] = core::StatFiles({dir / "a.txt", dir.path(), dir / "fehlt.txt", dir / "link"});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], (core::LocalFile{dir / "a.txt", "a.txt", 5}));
  EXPECT_EQ(files[1].Name, "link");
  EXPECT_EQ(files[1].Size, 5);
  ASSERT_TRUE(err);
  const std::string folder = std::filesystem::path(dir.path()).filename().string();
  EXPECT_EQ(err->text(), "übersprungen (kein lesbare Datei): [" + folder + " fehlt.txt]");
  EXPECT_FALSE(core::StatFiles({dir / "a.txt"}).second);
}

TEST(Protocol, FriendlyAndDeclined) {
  auto timeout = base::wrap("POST x: %w", base::errTimeout());
  EXPECT_EQ(core::friendly(timeout).text(), "Zeitüberschreitung – Gerät nicht erreichbar oder keine Antwort");
  EXPECT_EQ(core::friendly(base::Error("kaputt")).text(), "kaputt");
  EXPECT_TRUE(base::wrap("x: %w", core::declinedError("nein")).is(base::ErrorKind::Declined));
}
