/*
 * Pins down what two devices say to each other and how it is put to the user: addresses, the JSON
 * of offers and replies, the files and folders picked for sending, the checks on an offer, and the
 * German texts for errors and states. Encoded JSON is compared byte for byte, while decoding is
 * probed with extra, missing and mistyped keys. Many tests loop over a table of cases and print
 * the input or a label when a row fails. The tests for picking files build real folders and links
 * in a TempDir.
 */
#include "core/protocol.h"

#include <gtest/gtest.h>

#include "core/client.h"
#include "core/neterror.h"
#include "core/node.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <set>
#include "base/atomicfile.h"
#include "base/path.h"
#include "core/safename.h"
#include "support/symlink.h"
#include "support/tempdir.h"

TEST(Protocol, BaseURL) {
  EXPECT_EQ(core::baseURL("192.168.1.20", 53390), "https://192.168.1.20:53390/brisken/v1/");
  // An IPv6 address needs brackets in a URL, or its last group could not be told from the port.
  EXPECT_EQ(core::baseURL("fe80::1", 53390), "https://[fe80::1]:53390/brisken/v1/");
  EXPECT_EQ(core::baseURL("anna-pc.local", 1), "https://anna-pc.local:1/brisken/v1/");
}

TEST(Protocol, SplitAddress) {
  struct Case {
    std::string in, host;
    long port;
  };
  // A bare "fe80::1" has several colons and is taken whole as the host, with the default port
  // 53390. A port that is no number, or is empty, also falls back to 53390, but "-5" is a number
  // and comes back as it is. The caller therefore has to check the range itself.
  for (const Case& c :
       {Case{"192.168.1.7", "192.168.1.7", 53390}, Case{"192.168.1.7:5000", "192.168.1.7", 5000},
        Case{"[fe80::1]:5000", "fe80::1", 5000}, Case{"fe80::1", "fe80::1", 53390}, Case{"[fe80::1]", "fe80::1", 53390},
        Case{"host:abc", "host", 53390}, Case{"host:-5", "host", -5}, Case{"host:", "host", 53390}}) {
    auto [host, port] = core::splitAddress(c.in);
    EXPECT_EQ(host, c.host) << c.in;
    EXPECT_EQ(port, c.port) << c.in;
  }
}

TEST(Protocol, OfferRoundTripAndWireForm) {
  core::Offer o;
  o.From = {"Anna", "linux", "desktop", "1.0.4"};
  // The byte 0xFF cannot occur in UTF-8. Encoding must replace it with U+FFFD, the bytes EF BF BD,
  // so that the JSON stays valid.
  o.Files = {{"1", "a.txt", 5}, {"2", "b\xff.txt", 0}};
  EXPECT_EQ(core::encodeOffer(o),
            "{\"from\":{\"name\":\"Anna\",\"os\":\"linux\",\"dev\":\"desktop\",\"ver\":\"1.0.4\"},\"files\":["
            "{\"id\":\"1\",\"name\":\"a.txt\",\"size\":5},{\"id\":\"2\",\"name\":\"b\xef\xbf\xbd.txt\",\"size\":0}]}");
  // "files" is written even when empty, as [], while "text" appears only when there is some: the
  // first encoding above has no such key.
  o.Files.clear();
  o.Text = "hi";
  EXPECT_EQ(core::encodeOffer(o),
            "{\"from\":{\"name\":\"Anna\",\"os\":\"linux\",\"dev\":\"desktop\",\"ver\":\"1.0.4\"},\"files\":[],"
            "\"text\":\"hi\"}");
  // Decoding stops after the first JSON value, so what follows it in the body does no harm.
  auto back = core::decodeOffer(core::encodeOffer(o) + "\n{\"ignored\":1}");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->From, o.From);
  EXPECT_EQ(back->Text, "hi");
  EXPECT_EQ(back->TotalSize(), 0);
  // 9223372036854775807 is the largest int64_t and must survive exactly, without a detour through
  // a double. One more has to be refused rather than wrap to a negative size, and so has a
  // fraction such as 1.5.
  auto big = core::decodeOffer("{\"files\":[{\"id\":\"1\",\"size\":9223372036854775807}],\"extra\":[1,2]}");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Files.at(0).Size, INT64_MAX);
  EXPECT_FALSE(core::decodeOffer("{\"files\":[{\"id\":\"1\",\"size\":9223372036854775808}]}"));
  EXPECT_FALSE(core::decodeOffer("{\"files\":[{\"id\":\"1\",\"size\":1.5}]}"));
  EXPECT_FALSE(core::decodeOffer("{\"from\":\"Anna\"}"));
}

TEST(Protocol, FolderKeys) {
  core::Offer o;
  o.From = {"Anna", "linux", "desktop", "1.0.4"};
  // The second file has no folder, and its "dir" key must be left out altogether, not written as
  // an empty string.
  o.Files = {{"1", "a.txt", 5, "Fotos/Urlaub"}, {"2", "b.txt", 0}};
  o.Dirs = {"Fotos/leer", "Fotos/Urlaub/\xff"};
  const std::string wireForm =
      "{\"from\":{\"name\":\"Anna\",\"os\":\"linux\",\"dev\":\"desktop\",\"ver\":\"1.0.4\"},\"files\":["
      "{\"id\":\"1\",\"name\":\"a.txt\",\"size\":5,\"dir\":\"Fotos/"
      "Urlaub\"},{\"id\":\"2\",\"name\":\"b.txt\",\"size\":0}],"
      "\"dirs\":[\"Fotos/leer\",\"Fotos/Urlaub/\xef\xbf\xbd\"]}";
  EXPECT_EQ(core::encodeOffer(o), wireForm);
  auto back = core::decodeOffer(wireForm);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Files, o.Files);
  // Files come back equal to the originals, but Dirs cannot: the 0xFF byte was already replaced
  // when encoding, so the decoded path holds U+FFFD instead.
  EXPECT_EQ(back->Dirs, (std::vector<std::string>{"Fotos/leer", "Fotos/Urlaub/\uFFFD"}));
  // An offer as older senders write it has neither key.
  auto old = core::decodeOffer("{\"files\":[{\"id\":\"1\",\"name\":\"a\",\"size\":1}]}");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Files.at(0).Dir, "");
  EXPECT_TRUE(old->Dirs.empty());
  struct Case {
    const char* what;
    std::string json;
    bool ok;
  };
  // null counts as a missing key, whereas a value of the wrong type, even a single element of
  // "dirs", makes the whole offer fail.
  const Case cases[] = {
      {"null dir and dirs", R"({"files":[{"id":"1","size":1,"dir":null}],"dirs":null})", true},
      {"dir as number", R"({"files":[{"id":"1","size":1,"dir":1}]})", false},
      {"dir as array", R"({"files":[{"id":"1","size":1,"dir":["a"]}]})", false},
      {"dirs as text", R"({"files":[],"dirs":"a"})", false},
      {"dirs with a number", R"({"files":[],"dirs":["a",2]})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(core::decodeOffer(c.json).has_value(), c.ok) << c.what;
}

TEST(Protocol, Replies) {
  EXPECT_EQ(core::encodeReply({}), "{}");
  core::offerReply r{"abc", {"1", "2"}, ""};
  EXPECT_EQ(core::encodeReply(r), "{\"session\":\"abc\",\"accept\":[\"1\",\"2\"]}");
  // decodeReply returns a plain reply and no error. Text that is not JSON, or an "accept" list
  // with a number in it, shows only as empty fields, so callers must treat those as nothing
  // accepted.
  EXPECT_EQ(core::decodeReply("{\"error\":\"nein\"}\n").Error, "nein");
  EXPECT_EQ(core::decodeReply("kaputt").Session, "");
  EXPECT_TRUE(core::decodeReply("{\"accept\":[1]}").Accept.empty());
}

TEST(Protocol, StatFiles) {
  TempDir dir;
  ASSERT_TRUE(base::writeFileAtomic(dir / "a.txt", "12345", 0644));
  MAKE_SYMLINK_OR_SKIP(dir / "a.txt", dir / "link");
  // The folder and the missing path are left out without failing the call; they come back in the
  // second value. The link is followed here, unlike inside a walked folder: it keeps its own name
  // but has the 5 bytes of its target.
  auto [files, err] = core::StatFiles({dir / "a.txt", dir.path(), dir / "fehlt.txt", dir / "link"});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], (core::LocalFile{dir / "a.txt", "a.txt", 5}));
  EXPECT_EQ(files[1].Name, "link");
  EXPECT_EQ(files[1].Size, 5);
  ASSERT_TRUE(err);
  const std::string folder = std::filesystem::path(dir.path()).filename().string();
  // Skipped paths are listed by their last element, in the order given.
  EXPECT_EQ(err->text(), "übersprungen (keine lesbare Datei): [" + folder + " fehlt.txt]");
  EXPECT_FALSE(core::StatFiles({dir / "a.txt"}).second);
}

TEST(Protocol, SelectFilesWalksFoldersWithoutFollowingLinks) {
  TempDir dir;
  const std::string root = dir / "Fotos";
  // "nur Links" gets nothing but a link, so it must count as empty in the end. "anderswo" lies
  // outside the chosen folder and can be reached only through links.
  for (const char* d : {"Fotos/Urlaub/Tag 1", "Fotos/leer", "Fotos/Ärger/tief/leer", "Fotos/nur Links", "anderswo"})
    std::filesystem::create_directories(base::fsPath(dir / d));
  ASSERT_TRUE(base::writeFileAtomic(dir / "Fotos/a.txt", "1", 0644));
  ASSERT_TRUE(base::writeFileAtomic(dir / "Fotos/Urlaub/Tag 1/b.jpg", "22", 0644));
  ASSERT_TRUE(base::writeFileAtomic(dir / "Fotos/Ärger/c.txt", "333", 0644));
  ASSERT_TRUE(base::writeFileAtomic(dir / "anderswo/geheim.txt", "x", 0644));
  MAKE_SYMLINK_OR_SKIP(dir / "anderswo/geheim.txt", dir / "Fotos/nur Links/datei");
  MAKE_SYMLINK_OR_SKIP(dir / "anderswo", dir / "Fotos/Urlaub/ordner");
  ASSERT_TRUE(base::writeFileAtomic(dir / "einzeln.txt", "4444", 0644));

  core::Selection sel = core::SelectFiles({root, dir / "einzeln.txt"});
  // Compared as sets, so the test does not depend on the order in which the file system lists
  // entries.
  std::set<std::pair<std::string, std::string>> got;  // (Dir, Name)
  for (const auto& f : sel.Files) {
    got.emplace(f.Dir, f.Name);
    EXPECT_EQ(f.Size, static_cast<int64_t>(std::filesystem::file_size(base::fsPath(f.Path)))) << f.Path;
  }
  // Dir begins with the name of the chosen folder itself, not with its full path; a file chosen on
  // its own has an empty Dir.
  const std::set<std::pair<std::string, std::string>> want = {
      {"Fotos", "a.txt"}, {"Fotos/Urlaub/Tag 1", "b.jpg"}, {"Fotos/Ärger", "c.txt"}, {"", "einzeln.txt"}};
  EXPECT_EQ(got, want);
  const std::set<std::string> dirs(sel.Dirs.begin(), sel.Dirs.end());
  // Only folders without any content to send are listed. "Fotos/Urlaub" is implied by the path of
  // b.jpg and "Fotos/Ärger/tief" by its subfolder, so neither appears.
  EXPECT_EQ(dirs, (std::set<std::string>{"Fotos/leer", "Fotos/Ärger/tief/leer", "Fotos/nur Links"}));
  ASSERT_TRUE(sel.Skipped);
  EXPECT_NE(sel.Skipped->text().find("Fotos/nur Links/datei"), std::string::npos) << sel.Skipped->text();
  EXPECT_NE(sel.Skipped->text().find("Fotos/Urlaub/ordner"), std::string::npos) << sel.Skipped->text();
  // The name of the file outside would show up if a link were resolved or the linked folder were
  // walked.
  EXPECT_EQ(sel.Skipped->text().find("geheim"), std::string::npos);

  // An empty chosen folder arrives as one.
  std::filesystem::create_directories(base::fsPath(dir / "Leer"));
  core::Selection empty = core::SelectFiles({dir / "Leer"});
  EXPECT_TRUE(empty.Files.empty());
  EXPECT_EQ(empty.Dirs, std::vector<std::string>{"Leer"});
  EXPECT_FALSE(empty.Skipped);
}

TEST(Protocol, FriendlyAndDeclined) {
  // %w keeps the wrapped error's kind, which is how the timeout is still recognised behind the
  // "POST x: " prefix.
  auto timeout = base::wrap("POST x: %w", base::errTimeout());
  EXPECT_EQ(core::friendly(timeout).text(), "Zeitüberschreitung – Gerät nicht erreichbar oder keine Antwort");
  EXPECT_EQ(core::friendly(base::Error("kaputt")).text(), "kaputt");
  // A dead link says so, without the address and session of the request.
  auto lost = base::wrap("PUT https://10.0.0.2:53390/brisken/v1/file?f=1&s=ab12: %w", core::errNoAnswer());
  EXPECT_EQ(core::friendly(lost).text(), "Verbindung abgebrochen: keine Antwort vom Gerät");
  // The text differs from that of a plain timeout, but the kind must stay the same for code that
  // asks for it.
  EXPECT_TRUE(core::friendly(lost).is(base::ErrorKind::Timeout));
  EXPECT_TRUE(base::wrap("x: %w", core::declinedError("nein")).is(base::ErrorKind::Declined));
}

TEST(Protocol, CheckOffer) {
  auto files = [](std::vector<core::FileInfo> f) {
    core::Offer o;
    o.Files = std::move(f);
    return o;
  };
  auto text = [](std::string t) {
    core::Offer o;
    o.Text = std::move(t);
    return o;
  };
  const core::Refusal invalid{400, "ungültiges Angebot"};
  const core::Refusal badFile{400, "ungültige Datei im Angebot"};
  const core::Refusal hidden{403, "Das Gerät nimmt gerade nichts an."};
  // The IDs are made distinct because an empty or repeated ID is refused on its own account. That
  // leaves the count as the only thing wrong with tooMany, and nothing wrong with mostFiles, which
  // has exactly kMaxFiles after the pop_back().
  core::Offer tooMany;
  tooMany.Files.resize(core::kMaxFiles + 1);
  for (size_t i = 0; i < tooMany.Files.size(); ++i) tooMany.Files[i].ID = std::to_string(i);
  core::Offer mostFiles = tooMany;
  mostFiles.Files.pop_back();
  struct Case {
    const char* what;
    core::Offer offer;
    bool hidden, trusted;
    std::optional<core::Refusal> want;
  };
  // The limits are tested in pairs, at the last allowed value and one past it. The rows at the end
  // fix the order of the checks: a faulty offer gets its 400 even from a hidden device, and the
  // 403 is left for valid offers from senders that are not trusted. nullopt means the offer may go
  // on.
  const Case cases[] = {
      {"a file", files({{"1", "a.txt", 5}}), false, false, std::nullopt},
      {"a text", text("hallo"), false, false, std::nullopt},
      {"empty file", files({{"1", "a", 0}}), false, false, std::nullopt},
      {"nothing", core::Offer{}, false, false, invalid},
      {"blank text", text(" \t\n"), false, false, invalid},
      {"blank text with a file",
       [&] {
         auto o = files({{"1", "a", 1}});
         o.Text = " ";
         return o;
       }(),
       false, false, std::nullopt},
      {"longest text", text(std::string(core::kMaxText, 'x')), false, false, std::nullopt},
      {"text too long", text(std::string(core::kMaxText + 1, 'x')), false, false, invalid},
      {"most files", mostFiles, false, false, std::nullopt},
      {"too many files", tooMany, false, false, invalid},
      {"empty ID", files({{"", "a", 1}}), false, false, badFile},
      {"longest ID", files({{std::string(core::kMaxFileID, 'i'), "a", 1}}), false, false, std::nullopt},
      {"ID too long", files({{std::string(core::kMaxFileID + 1, 'i'), "a", 1}}), false, false, badFile},
      {"same ID twice", files({{"1", "a", 1}, {"1", "b", 1}}), false, false, badFile},
      {"negative size", files({{"1", "a", -1}}), false, false, badFile},
      {"hidden", files({{"1", "a", 1}}), true, false, hidden},
      {"hidden, trusted sender", files({{"1", "a", 1}}), true, true, std::nullopt},
      {"hidden, invalid first", core::Offer{}, true, false, invalid},
      {"hidden, bad file first", files({{"", "a", 1}}), true, false, badFile},
  };
  for (const Case& c : cases) EXPECT_EQ(core::checkOffer(c.offer, c.hidden, c.trusted), c.want) << c.what;
}

TEST(Protocol, CheckOfferWithFolders) {
  auto many = [](size_t n, const std::string& dir) {
    core::Offer o;
    o.Files.resize(n);
    for (size_t i = 0; i < n; ++i) o.Files[i] = {std::to_string(i), "f" + std::to_string(i), 1, dir};
    return o;
  };
  auto withDirs = [](std::vector<std::string> dirs) {
    core::Offer o;
    o.Dirs = std::move(dirs);
    return o;
  };
  auto file = [](std::string dir, std::string name) {
    core::Offer o;
    o.Files = {{"1", std::move(name), 1, std::move(dir)}};
    return o;
  };
  const core::Refusal invalid{400, "ungültiges Angebot"};
  struct Case {
    const char* what;
    core::Offer offer;
    std::optional<std::string> refused;  // part of the refusal's text
  };
  // "Fotos/" takes 6 bytes, so with this name the path is exactly kMaxRelativePath long.
  // "Fotos/x/" takes 8 and ends up 2 over the limit, which shows that folder and file name are
  // measured together.
  const std::string longName(core::kMaxRelativePath - 6, 'n');
  // Files in a folder have the higher limit kMaxFolderFiles, so kMaxFiles + 1 of them pass here
  // though the same number without a folder is refused. Empty folders are limited by
  // kMaxFolderFiles too.
  const Case cases[] = {
      {"more than the flat limit in a folder", many(core::kMaxFiles + 1, "Fotos"), std::nullopt},
      {"the folder limit", many(core::kMaxFolderFiles, "Fotos"), std::nullopt},
      {"past the folder limit", many(core::kMaxFolderFiles + 1, "Fotos"), invalid.text},
      {"only empty folders", withDirs({"Leer", "Leer/auch"}), std::nullopt},
      {"too many empty folders", withDirs(std::vector<std::string>(core::kMaxFolderFiles + 1, "a")), invalid.text},
      {"a file's path out", file("../x", "a"), "„..“"},
      {"an empty folder's path out", withDirs({"a", "/etc"}), "absolut"},
      {"path with its name just fits", file("Fotos", longName), std::nullopt},
      {"path with its name too long", file("Fotos/x", longName), "zu lang"},
  };
  for (const Case& c : cases) {
    auto got = core::checkOffer(c.offer, false, false);
    // ASSERT, because the lines below read both optionals and need them to agree.
    ASSERT_EQ(got.has_value(), c.refused.has_value()) << c.what << (got ? ": " + got->text : "");
    if (got) {
      EXPECT_EQ(got->status, 400) << c.what;
      EXPECT_NE(got->text.find(*c.refused), std::string::npos) << c.what << ": " << got->text;
    }
  }
  // Made safe as SafeDir says, the same path once for all its files.
  core::Offer o = file("Fotos\\CON", "a");
  // The backslash is part of the name here, not a separator, and becomes "_"; the trailing "?" is
  // dropped. The file and the empty folder must get the same new top folder, or one sent folder
  // would arrive as two.
  o.Dirs = {"Fotos\\CON/leer?"};
  core::makeFoldersSafe(o);
  EXPECT_EQ(o.Files[0].Dir, "Fotos_CON");
  EXPECT_EQ(o.Dirs, std::vector<std::string>{"Fotos_CON/leer"});
  // topFolders takes the first element of each path, those of the files first, and names each
  // once: "Fotos_CON/y" adds nothing new.
  EXPECT_EQ(core::topFolders(o.Files, {"Zwei/x", "Fotos_CON/y"}), (std::vector<std::string>{"Fotos_CON", "Zwei"}));
}

TEST(Protocol, StateTexts) {
  using core::State;
  // The words are compared literally, so changing one in core::text() has to be done here as well.
  const std::pair<State, std::string> words[] = {{State::Waiting, "wartet"},        {State::Running, "läuft"},
                                                 {State::Done, "fertig"},           {State::Declined, "abgelehnt"},
                                                 {State::Cancelled, "abgebrochen"}, {State::Failed, "fehler"}};
  for (const auto& [s, word] : words) EXPECT_EQ(core::text(s), word);
}

TEST(ConnectionError, CommonCausesReadInGermanWithoutDetail) {
  namespace asio = boost::asio;
  struct Case {
    boost::system::error_code ec;
    const char* want;
  };
  // A connection can break at several layers: TCP reset, end of stream, TLS closed without its
  // closing message, or an HTTP message cut short. These share one text, since the difference
  // means nothing to the user.
  const Case cases[] = {
      {asio::error::connection_refused, "Verbindung abgelehnt"},
      {asio::error::connection_reset, "Verbindung abgebrochen"},
      {asio::error::eof, "Verbindung abgebrochen"},
      {asio::ssl::error::stream_truncated, "Verbindung abgebrochen"},
      {boost::beast::http::error::partial_message, "Verbindung abgebrochen"},
      {asio::error::host_unreachable, "Gerät nicht erreichbar"},
      {asio::error::network_unreachable, "Gerät nicht erreichbar"},
      {asio::error::host_not_found, "Gerätename unbekannt"},
      {asio::error::host_not_found_try_again, "Gerätename unbekannt"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::connectionError(c.ec).text(), c.want) << c.ec.message();
  // Beast and Asio each have a timeout code of their own; both must map to the same kind.
  EXPECT_TRUE(core::connectionError(boost::beast::error::timeout).is(base::ErrorKind::Timeout));
  EXPECT_TRUE(core::connectionError(asio::error::timed_out).is(base::ErrorKind::Timeout));
}
