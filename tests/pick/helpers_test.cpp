// Pure pieces of the pickers: output lines, portal names, file URIs, Windows texts.

#include <gtest/gtest.h>

#include <regex>

#include "base/utf8.h"
#include "pick/linux_internal.h"
#include "pick/windows_text.h"

using base::ErrorKind;

// Feeds fixed inputs to the pickers' text functions and compares whole results, so no bus, dialog
// or window takes part. The Linux half covers dialog output, request tokens, request paths, match
// rules and file URIs; the Windows half covers UTF-16 selection buffers and command lines. Most
// tests loop over a table whose cases share no state, so a row can be added or moved freely. The
// selection test chains two functions: splitSelection cuts the buffer into texts, and
// selectionPaths joins those into paths after conversion to UTF-8.
TEST(Lines, Table) {
  struct Case {
    std::string output;
    std::vector<std::string> want;  // empty: "abgebrochen"
  };
  const Case cases[] = {
      {"/home/a/x.txt\n", {"/home/a/x.txt"}},
      {"\n\n  /a b/c.txt  \n\n/d/e\t\n   \n", {"/a b/c.txt", "/d/e"}},
      {"/one\r\n/two\r\n", {"/one", "/two"}},
      {"", {}},
      {" \n\t\n \n", {}},
  };
  for (const Case& c : cases) {
    auto got = pick::lines(c.output);
    // An empty want stands for the Cancelled error: blank output must not come back as a
    // successful empty list.
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.output;
      EXPECT_TRUE(got.error().is(ErrorKind::Cancelled));
      EXPECT_EQ(got.error().text(), "abgebrochen");
    } else {
      ASSERT_TRUE(got) << c.output;
      EXPECT_EQ(*got, c.want);
    }
  }
  // A program that failed or could not run gives "abgebrochen", whatever it printed.
  auto failed = pick::lines(base::Result<std::string>(base::fail("exit status 1")));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::Cancelled));
}

TEST(Portal, RequestToken) {
  EXPECT_EQ(pick::requestToken(9, 35, 12, 123456), "tarnwick093512123456");
  // Each part is padded with zeros, two digits for hour, minute and second and six for the
  // microseconds, so 23, 0, 5, 7 gives 23 00 05 000007.
  EXPECT_EQ(pick::requestToken(23, 0, 5, 7), "tarnwick230005000007");
  // The digits change with every run, so only the shape can be checked here; the fixed time below
  // checks the values.
  EXPECT_TRUE(std::regex_match(pick::requestToken(std::chrono::system_clock::now()), std::regex("tarnwick[0-9]{12}")));

  // The clock part is local time of day.
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 5 March 2024.
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 9;
  tm.tm_min = 35;
  tm.tm_sec = 12;
  // A negative value lets mktime work out daylight saving for the local zone; a fixed 0 would
  // shift the hour wherever it applies on that date.
  tm.tm_isdst = -1;
  auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(123456);
  EXPECT_EQ(pick::requestToken(t), "tarnwick093512123456");
}

TEST(Portal, RequestPathAndRule) {
  // The sender's leading colon is dropped and its dots become underscores, so :1.42 turns into
  // 1_42.
  EXPECT_EQ(pick::requestPath(":1.42", "tarnwick093512123456"),
            "/org/freedesktop/portal/desktop/request/1_42/tarnwick093512123456");
  EXPECT_EQ(pick::requestPath(":12.3.4", "t"), "/org/freedesktop/portal/desktop/request/12_3_4/t");
  EXPECT_EQ(pick::responseRule("/org/freedesktop/portal/desktop/request/1_42/t"),
            "type='signal',interface='org.freedesktop.portal.Request',member='Response',"
            "path='/org/freedesktop/portal/desktop/request/1_42/t'");
}

TEST(Portal, FilePaths) {
  const std::vector<std::string> uris{
      "file:///home/anna/Mein%20Bericht.pdf",
      "https://example.org/a.txt",
      "file:///home/anna//docs/./x/../y.txt",
      "trash:///deleted.txt",
      "not a uri at all",
      "file://localhost/tmp/%C3%A4%2Fb",
      "FILE:///srv/upper",
      "files:///nope",
  };
  // Four of the eight URIs survive, in input order. The scheme is compared without regard to case,
  // a localhost host is dropped, and escapes are decoded even for a slash, so %C3%A4%2Fb becomes
  // ä/b. Doubled slashes, "." and ".." are resolved afterwards in the result.
  EXPECT_EQ(pick::filePaths(uris), (std::vector<std::string>{"/home/anna/Mein Bericht.pdf", "/home/anna/docs/y.txt",
                                                             "/tmp/ä/b", "/srv/upper"}));
  // Having nothing left is an empty list at this level, not an error.
  EXPECT_TRUE(pick::filePaths({"https://a/b", "smb://srv/share/x"}).empty());
}

TEST(WindowsText, SplitSelection) {
  using namespace std::string_literals;
  struct Case {
    std::u16string buffer;
    std::vector<std::string> paths;
  };
  // The s suffix keeps the zeros inside each literal; built from a plain pointer, the second
  // buffer would end after C:\Daten.
  const Case cases[] = {
      // One file: its full path.
      {u"C:\\Users\\Anna\\Bericht.pdf\0\0"s + std::u16string(20, u'\0'), {"C:\\Users\\Anna\\Bericht.pdf"}},
      // Three files in one folder, in the dialog's order.
      {u"C:\\Daten\0b.txt\0a.txt\0c d.txt\0\0"s, {"C:\\Daten\\b.txt", "C:\\Daten\\a.txt", "C:\\Daten\\c d.txt"}},
      // Files in a drive's root: the folder already ends with a backslash.
      {u"D:\\\0x.bin\0y.bin\0\0"s, {"D:\\x.bin", "D:\\y.bin"}},
      // Non-ASCII names, including one outside the BMP.
      {u"C:\\Größe\0\U0001F600.png\0\0"s, {"C:\\Größe\\\U0001F600.png"}},
      // Nothing.
      {u"\0\0"s, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (const auto& t : pick::splitSelection(c.buffer)) texts.push_back(base::fromUtf16(t));
    // A single text is already a full path. With more, the first is the folder for all the others:
    // C:\Daten, b.txt, a.txt gives C:\Daten\b.txt and C:\Daten\a.txt.
    EXPECT_EQ(pick::selectionPaths(texts), c.paths);
  }
  // A buffer without its closing zeros still ends at its end.
  EXPECT_EQ(pick::splitSelection(u"C:\\a\0b"s), (std::vector<std::u16string>{u"C:\\a", u"b"}));
}

TEST(WindowsText, Utf16RoundTrip) {
  const std::string s = "Ordner für empfangene Dateien \U0001F4C1";
  EXPECT_EQ(base::fromUtf16(base::toUtf16(s)), s);
  // 0x1F4C1 less 0x10000 is 0xF4C1; its upper ten bits, 0x3D, are added to 0xD800 and its lower
  // ten, 0xC1, to 0xDC00.
  EXPECT_EQ(base::toUtf16("\U0001F4C1"), (std::u16string{char16_t(0xD83D), char16_t(0xDCC1)}));
  // A lone surrogate becomes U+FFFD.
  EXPECT_EQ(base::fromUtf16(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\uFFFDb");
}

TEST(WindowsText, CommandLineQuoting) {
  struct Case {
    std::string arg;
    std::string want;
  };
  // Quotes are added only for an empty argument or one with a blank, tab or quote. Backslashes are
  // doubled only in front of a quote, the closing one included, so a folder ending in one
  // backslash ends in two and does not escape the closing quote.
  const Case cases[] = {
      {"explorer.exe", "explorer.exe"},
      {"/select,", "/select,"},
      {"C:\\Users\\Anna\\a.txt", "C:\\Users\\Anna\\a.txt"},
      {"C:\\Program Files\\x.txt", "\"C:\\Program Files\\x.txt\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"tab\there", "\"tab\there\""},
      {"$s='x';$s.Save()", "$s='x';$s.Save()"},
  };
  for (const Case& c : cases) EXPECT_EQ(pick::quoteWindowsArg(c.arg), c.want) << c.arg;

  EXPECT_EQ(pick::windowsCommandLine({"explorer.exe", "/select,", "C:\\Neuer Ordner\\b.txt"}),
            "explorer.exe /select, \"C:\\Neuer Ordner\\b.txt\"");
}

TEST(WindowsText, ExplorerGetsEveryPathQuoted) {
  const std::string exe = R"(C:\Windows\explorer.exe)";
  struct Case {
    std::string path;
    bool isFile;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"(C:\a\b.txt)", true, R"(C:\Windows\explorer.exe /select,"C:\a\b.txt")"},
      {R"(C:\a)", false, R"(C:\Windows\explorer.exe "C:\a")"},
      // Commas and blanks stay inside one argument.
      {R"(C:\Berichte,2024\Mai,Juni.pdf)", true, R"(C:\Windows\explorer.exe /select,"C:\Berichte,2024\Mai,Juni.pdf")"},
      {R"(C:\Neuer Ordner\b c.txt)", true, R"(C:\Windows\explorer.exe /select,"C:\Neuer Ordner\b c.txt")"},
      {R"(C:\x,\)", false, R"(C:\Windows\explorer.exe "C:\x,\")"},
      {"C:\\Grüße 東京\\ä.txt", true, "C:\\Windows\\explorer.exe /select,\"C:\\Grüße 東京\\ä.txt\""},
      // No way to quote these: nothing is started.
      {R"(C:\a"b)", true, std::nullopt},
      {"C:\\a\nb", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pick::explorerCommandLine(exe, c.path, c.isFile), c.want) << c.path;
  // A program folder with blanks is quoted the C runtime's way.
  EXPECT_EQ(pick::explorerCommandLine(R"(D:\Win Dir\explorer.exe)", R"(D:\x)", false),
            R"("D:\Win Dir\explorer.exe" "D:\x")");
}
