/*
 * Checks that settings survive the way from memory to settings.json and back, and what happens
 * when the file is absent, damaged or cannot be written. Load() reads a folder and yields a store;
 * Get() copies the settings out, and Update() changes them in memory and then writes the file.
 * Most tests therefore compare three things: the store, the text on disk and a second Load() of
 * the same folder. A missing file and a damaged one are different cases, with different defaults
 * for automatic updates.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <csignal>
#include <filesystem>
#include <thread>

#include "base/atomicfile.h"
#include "base/file.h"
#include "support/tempdir.h"

using config::Settings;

namespace {

// The marker text keeps a file that is absent apart from one that is empty.
std::string readSettings(const TempDir& dir) { return base::readFile(dir / "settings.json").value_or("<missing>"); }

void writeSettings(const TempDir& dir, const std::string& text) {
  ASSERT_TRUE(base::writeFileAtomic(dir / "settings.json", text, 0600));
}

// Keeps the defaults predictable: HOME points into the test folder.
class SettingsTest : public ::testing::Test {
 protected:
  // The default save folder is derived from HOME, and XDG_CONFIG_HOME could lead to the account's
  // real user-dirs.dirs, so both are settled before a store is loaded.
  void SetUp() override {
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  TempDir home;
  // Separate from home, so a test can list this folder and expect nothing but what the store put
  // there.
  TempDir dir;
};

}  // namespace

TEST(SettingsFormat, ExactFileForm) {
  Settings s;
  s.Name = "Anna (anna-pc)";
  s.SaveDir = "/home/anna/Downloads/Tarnwick";
  // Entered in reverse order on purpose: the map sorts its keys, so the file lists "aa" before
  // "bb" whatever the order of insertion.
  s.Trusted = {{"bb", "Bob \"B\""}, {"aa", "Carl"}};
  s.AutoUpdate = true;
  EXPECT_EQ(config::serialize(s),
            "{\n"
            "  \"name\": \"Anna (anna-pc)\",\n"
            "  \"save_dir\": \"/home/anna/Downloads/Tarnwick\",\n"
            "  \"hidden\": false,\n"
            "  \"trusted\": {\n"
            "    \"aa\": \"Carl\",\n"
            "    \"bb\": \"Bob \\\"B\\\"\"\n"
            "  },\n"
            "  \"auto_update\": true\n"
            "}");

  // An empty list stays in the file as {}, whereas an empty skip_update is left out, as the first
  // form shows.
  s.Trusted.clear();
  s.Hidden = true;
  s.SkipUpdate = "1.0.5|abc";
  EXPECT_EQ(config::serialize(s),
            "{\n"
            "  \"name\": \"Anna (anna-pc)\",\n"
            "  \"save_dir\": \"/home/anna/Downloads/Tarnwick\",\n"
            "  \"hidden\": true,\n"
            "  \"trusted\": {},\n"
            "  \"auto_update\": true,\n"
            "  \"skip_update\": \"1.0.5|abc\"\n"
            "}");
}

// Automatic updates are on only because there is no file yet. Loading alone must not create one;
// that is left to the first Update().
TEST_F(SettingsTest, FirstStartGivesDefaultsAndWritesNothing) {
  auto store = config::Load(dir.path());
  Settings s = store->Get();
  EXPECT_EQ(s.Name, config::DefaultName());
  EXPECT_EQ(s.SaveDir, home / "Downloads/Tarnwick");
  EXPECT_FALSE(s.Hidden);
  EXPECT_TRUE(s.Trusted.empty());
  EXPECT_TRUE(s.AutoUpdate);
  EXPECT_EQ(readSettings(dir), "<missing>");
}

TEST_F(SettingsTest, TolerantDecoding) {
  const std::string defaultSave = home / "Downloads/Tarnwick";
  struct Case {
    const char* what;
    std::string file;
    Settings want;
  };
  // Fills Settings by position, so reordering members of the same type there would still compile
  // but swap their meaning here.
  auto make = [&](std::string name, std::string save, bool hidden, std::map<std::string, std::string> trusted,
                  bool autoUpdate, std::string skip = "") {
    return Settings{std::move(name), std::move(save), hidden, std::move(trusted), autoUpdate, std::move(skip)};
  };
  const std::string def = config::DefaultName();
  // A blank name marks the file as not set up yet, so updates are switched on even against its
  // explicit false. With a real name, a missing auto_update means off. A value of the wrong type
  // costs only itself: "hidden" falls to false and the entry "cd" is dropped, while "ab" beside it
  // is kept.
  const Case cases[] = {
      {"blank name: default name and updates on", R"({"name":"   ","auto_update":false})",
       make(def, defaultSave, false, {}, true)},
      {"no auto_update key keeps updates off", R"({"name":"Anna"})", make("Anna", defaultSave, false, {}, false)},
      {"wrong type keeps zero value, others taken",
       R"({"name":"Anna","hidden":"ja","save_dir":"/x","trusted":{"ab":"Bob","cd":5},"skip_update":7})",
       make("Anna", "/x", false, {{"ab", "Bob"}}, false)},
      {"name with blanks kept as it is", R"({"name":" Anna ","hidden":true,"auto_update":true})",
       make(" Anna ", defaultSave, true, {}, true)},
      {"trusted not an object", R"({"name":"A","trusted":[1]})", make("A", defaultSave, false, {}, false)},
      {"unknown keys ignored", R"({"name":"A","colour":"red","skip_update":"1.0.5|x"})",
       make("A", defaultSave, false, {}, false, "1.0.5|x")},
  };
  for (const Case& c : cases) {
    writeSettings(dir, c.file);
    EXPECT_EQ(config::Load(dir.path())->Get(), c.want) << c.what;
  }
}

TEST_F(SettingsTest, DamagedFileIsKeptAsideAndNeverOverwritten) {
  // The last text gives its length because it starts with a zero byte, at which a plain C string
  // would end: four bytes, then ten for the word, whose ü takes two.
  const std::string damaged[] = {
      "{\"name\":\"Anna\",\"trusted\":{\"ab\":\"Bob\"}",  // cut off
      R"(["name","Anna"])",                               // not an object
      "",                                                 // emptied
      std::string("\0\xff\x13 Datenmüll", 14),
  };
  int n = 0;
  for (const std::string& bytes : damaged) {
    ++n;
    writeSettings(dir, bytes);
    auto store = config::Load(dir.path());
    // All rounds share one folder, so the names already taken add up: settings.json.defekt, then
    // settings.json.defekt-2, -3 and -4. An earlier kept file must not be replaced by a later one.
    const std::string aside = n == 1 ? "settings.json.defekt" : "settings.json.defekt-" + std::to_string(n);
    EXPECT_EQ(base::readFile(dir / aside).value_or("<missing>"), bytes) << aside;
    // The damaged file is moved rather than copied, so the name is free for the Update() below.
    EXPECT_EQ(readSettings(dir), "<missing>") << aside;
    EXPECT_EQ(store->LoadNotice(), "Die Einstellungen waren beschädigt und liegen jetzt in „" + aside +
                                       "“; es gelten die Voreinstellungen.");
    const Settings s = store->Get();
    EXPECT_EQ(s.Name, config::DefaultName());
    EXPECT_TRUE(s.Trusted.empty());
    EXPECT_FALSE(s.AutoUpdate) << "the first-start rule is for new installations only";
    store->Update([](Settings& st) { st.Name = "Neu"; });
    EXPECT_EQ(config::Load(dir.path())->Get().Name, "Neu");
    EXPECT_EQ(base::readFile(dir / aside).value_or("<missing>"), bytes) << "the kept file stays as it was";
  }
  // A readable file and a first start tell nothing.
  EXPECT_EQ(config::Load(dir.path())->LoadNotice(), "");
  TempDir fresh;
  EXPECT_EQ(config::Load(fresh.path())->LoadNotice(), "");
}

TEST_F(SettingsTest, UpdateWritesFileAndKeepsOldFileWhenSaveFails) {
  auto store = config::Load(dir.path());
  store->Update([](Settings& s) {
    s.Name = "Anna";
    s.Trusted["ff"] = "Bob";
  });
  EXPECT_TRUE(store->IsTrusted("ff"));
  // Fingerprints must match as a whole; the beginning of a trusted one is not enough.
  EXPECT_FALSE(store->IsTrusted("f"));
  struct stat st {};
  ASSERT_EQ(stat((dir / "settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string saved = readSettings(dir);
  EXPECT_EQ(saved, config::serialize(store->Get()));
  EXPECT_EQ(config::Load(dir.path())->Get(), store->Get());

  // A save that cannot be written (a file size limit, which stops root too): the change
  // stays in memory, the old file on disk, and no temporary file is left.
  {
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error instead, and that is the case wanted here.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Sixteen bytes end inside the "name" line, so no settings file can fit. Only the soft limit
    // is lowered, as a process without privileges may raise that again up to the hard one.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    store->Update([](Settings& s) { s.Name = "Neu"; });
    // The limit goes back before the signal handler and before the checks, so no later write can
    // meet the small limit with the default action in force.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
  }
  EXPECT_EQ(store->Get().Name, "Neu");
  EXPECT_EQ(readSettings(dir), saved);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename(), "settings.json");
  }
}

// Settings hold bytes: a Latin-1 folder picked in the dialog or a Latin-1 name from the
// account must come back exactly, or the next start loses the whole file.
TEST_F(SettingsTest, BytesThatAreNotUtf8RoundTrip) {
  const std::string mark = "\xEF\xB7\x90";  // U+FDD0, what the file uses to escape bytes
  // The rows with the mark are the counterpart to the broken bytes: text that already looks like
  // an escape must come back as text and not turn into a byte.
  const std::string values[] = {
      "/home/j\xF6rg/Empfangen",  // Latin-1 folder name
      "J\xF6rg M\xFCller",        // Latin-1 full name
      "\xFF\xFE",
      "ende \xC3",         // cut sequence at the end
      "\xC0\xAF",          // overlong slash
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "gültig ✓ 🙂",
      mark,  // the escape mark itself
      mark + "41",
      mark + "F6" + "\xF6",
      "a\x01\x7F\"\\b",
      "",
  };
  for (const std::string& v : values) {
    auto store = config::Load(dir.path());
    Settings want = store->Get();
    // The added "x" keeps the name from being empty, which Load() would replace by the default
    // name, and the slash keeps the save folder from being empty.
    want.Name = "x" + v;
    want.SaveDir = "/" + v;
    want.Trusted = {{v, v}, {"ab", v + "z"}};
    want.SkipUpdate = v;
    store->Update([&](Settings& s) { s = want; });
    const std::string file = readSettings(dir);
    boost::system::error_code ec;
    // The parser refuses strings that are not valid UTF-8, so this shows that the raw bytes never
    // reach the file as they are.
    boost::json::parse(file, ec);
    EXPECT_FALSE(ec) << "not valid JSON for " << ::testing::PrintToString(v) << ":\n" << file;
    EXPECT_EQ(config::Load(dir.path())->Get(), want) << ::testing::PrintToString(v);
  }
}

// What earlier versions wrote loads as it always did.
TEST_F(SettingsTest, FilesOfEarlierVersionsLoadUnchanged) {
  writeSettings(dir,
                "{\n"
                "  \"name\": \"Jörg \\\"J\\\" 🙂\",\n"
                "  \"save_dir\": \"/home/jörg/Empfangen\",\n"
                "  \"hidden\": true,\n"
                "  \"trusted\": {\n"
                "    \"aa\": \"Über \\u00fc\",\n"
                "    \"bb\": \"\xEF\xB7\x90zz\"\n"
                "  },\n"
                "  \"auto_update\": false,\n"
                "  \"skip_update\": \"1.0.5-abcdef1\"\n"
                "}");
  // AutoUpdate is not set here, so the comparison also counts on a new Settings having it off,
  // like the file.
  Settings want;
  want.Name = "Jörg \"J\" 🙂";
  want.SaveDir = "/home/jörg/Empfangen";
  want.Hidden = true;
  want.Trusted = {{"aa", "Über ü"}, {"bb", "\xEF\xB7\x90zz"}};
  want.SkipUpdate = "1.0.5-abcdef1";
  EXPECT_EQ(config::Load(dir.path())->Get(), want);
}

TEST_F(SettingsTest, GetReturnsIndependentCopy) {
  auto store = config::Load(dir.path());
  Settings copy = store->Get();
  copy.Trusted["aa"] = "x";
  EXPECT_FALSE(store->IsTrusted("aa"));
}

// A save that started earlier but ended later would leave old text on disk. Comparing the file
// with the store after 400 updates catches that, as the name differs in each round.
TEST_F(SettingsTest, OverlappingUpdatesLeaveTheLatestCompleteFile) {
  auto store = config::Load(dir.path());
  constexpr int kThreads = 8, kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t. The store is
    // captured by reference and stays alive until the threads are joined.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        store->Update([&](Settings& s) {
          s.Name = "thread " + std::to_string(t) + " round " + std::to_string(i);
          s.Trusted[std::to_string(t)] = std::string(200, 'a' + t);
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(readSettings(dir), config::serialize(store->Get()));
  // Each thread writes under its own key, so one entry per thread must remain; fewer would mean
  // that an update worked on an outdated copy.
  EXPECT_EQ(store->Get().Trusted.size(), static_cast<size_t>(kThreads));
}
