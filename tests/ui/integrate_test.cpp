// Desktop integration: the entry and icon files on Linux, and the quoting of both platforms.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/atomicfile.h"
#include "base/file.h"
#include "base/folder.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"
#include "ui/autostart.h"
#include "ui/icon.h"
#include "ui/integrate.h"

// Checks the files that ui::integrate() leaves below the data home, byte for byte and with their
// modes, and the text functions that quote paths for desktop entries and PowerShell. The text
// tests touch no files, so the Windows quoting is checked on Linux as well. The other tests set
// HOME and XDG_DATA_HOME before the call, since integrate() picks its target from them. To vary
// the program's own path, runProbe starts a copy of a small program in an awkward folder, and
// expectInstalled then checks the same two files.
extern char** environ;

namespace {

const std::string kLinuxMessage = "Tarnwick steht jetzt im Anwendungsmenü und unter „Öffnen mit“.";

// The desktop entry for an Exec value, written out line by line.
std::string expectedEntry(const std::string& execValue) {
  // Compared as a whole, so a changed, missing or reordered line fails. execValue comes already
  // quoted and escaped; %F, the place for the files to open, must stay outside the quotes.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tarnwick\n"
         "GenericName=Dateien senden\n"
         "Comment=Dateien im lokalen Netz an andere Geräte senden\n"
         "Exec=" +
         execValue +
         " %F\n"
         "Icon=tarnwick\n"
         "Terminal=false\n"
         "Categories=Network;FileTransfer;\n"
         "StartupWMClass=Tarnwick\n";
}

std::string readAll(const std::string& path) {
  auto got = base::readFile(path);
  // A failed read becomes a marker with the path, so the comparison fails and its output names the
  // file.
  return got ? *got : std::string("<missing: ") + path + ">";
}

// Permission bits including setuid, setgid and sticky, without the file type. A file that cannot
// be examined gives 0, which no caller expects.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// access follows links, so a link whose target is gone counts as missing.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string thisProgram() {
  // With a null buffer realpath allocates the result, which is freed below. On failure it returns
  // null: the result is then empty, and free accepts null.
  char* real = ::realpath("/proc/self/exe", nullptr);
  std::string out = real ? real : "";
  std::free(real);
  return out;
}

// Checks both files below dataHome for a program at programPath (unquoted).
void expectInstalled(const std::string& dataHome, const std::string& execValue) {
  const std::string icon = dataHome + "/icons/hicolor/256x256/apps/tarnwick.png";
  const std::string entry = dataHome + "/applications/tarnwick.desktop";
  EXPECT_EQ(readAll(entry), expectedEntry(execValue));
  EXPECT_EQ(readAll(icon), ui::builtinIcon());
  EXPECT_EQ(modeOf(entry), 0644u);
  EXPECT_EQ(modeOf(icon), 0644u);
  // A temporary file used for writing the entry must not stay in the menu folder.
  EXPECT_FALSE(exists(entry + ".tmp"));
}

TEST(IntegrateText, ExecQuoting) {
  struct Case {
    std::string path;
    std::string want;
  };
  // Double quote, dollar, backquote and backslash each get a backslash in front; spaces and single
  // quotes stay as they are. In a\"b the backslash becomes two and the quote gains one, which
  // makes three backslashes and the quote. Escaping quotes first and backslashes in a second pass
  // would make four.
  const Case cases[] = {
      {"/usr/bin/Tarnwick", "\"/usr/bin/Tarnwick\""},
      {"/opt/Mein Programm/Tarnwick", "\"/opt/Mein Programm/Tarnwick\""},
      {"/opt/a\"b/Tarnwick", "\"/opt/a\\\"b/Tarnwick\""},
      {"/opt/$HOME/Tarnwick", "\"/opt/\\$HOME/Tarnwick\""},
      {"/opt/`id`/Tarnwick", "\"/opt/\\`id\\`/Tarnwick\""},
      // One pass: the backslash put in front of the quote is not escaped again.
      {"/opt/a\\\"b", "\"/opt/a\\\\\\\"b\""},
      {"/opt/it's/Tarnwick", "\"/opt/it's/Tarnwick\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::quoteExecPath(c.path), c.want) << c.path;
  EXPECT_EQ(ui::desktopEntry("/opt/x y/Tarnwick"), expectedEntry("\"/opt/x y/Tarnwick\""));
}

TEST(IntegrateText, AutostartEntriesStartMinimised) {
  // The option follows the closing quote, otherwise it would be read as part of the program's
  // path.
  EXPECT_EQ(ui::autostartEntry("/opt/Mein $Tarnwick/Tarnwick"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tarnwick\n"
            "Comment=Dateien im lokalen Netz empfangen\n"
            "Exec=\"/opt/Mein \\$Tarnwick/Tarnwick\" --minimized\n"
            "Icon=tarnwick\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // The Windows command only puts quotes around the path: its backslashes stay single, unlike in a
  // desktop entry.
  EXPECT_EQ(ui::runCommand("C:\\Users\\Jörg\\AppData\\Local\\Programs\\Tarnwick\\Tarnwick.exe"),
            "\"C:\\Users\\Jörg\\AppData\\Local\\Programs\\Tarnwick\\Tarnwick.exe\" --minimized");
}

TEST(IntegrateText, PowerShellQuoting) {
  struct Case {
    std::string value;
    std::string want;
  };
  // PowerShell expands nothing within single quotes, so $env: and the backquote pass unchanged and
  // only quote characters are doubled. Two apostrophes thus become six: four inside and the outer
  // pair. An empty value still gives a pair of quotes.
  const Case cases[] = {
      {"C:\\Users\\Anna\\Tarnwick.exe", "'C:\\Users\\Anna\\Tarnwick.exe'"},
      {"C:\\Users\\O'Brien\\x", "'C:\\Users\\O''Brien\\x'"},
      {"''", "''''''"},
      {"C:\\$env:TEMP\\`n", "'C:\\$env:TEMP\\`n'"},
      {"", "''"},
      // PowerShell takes the typographic apostrophes for quotes as well.
      {"C:\\Users\\O\u2019Brien", "'C:\\Users\\O\u2019\u2019Brien'"},
      {"\u2018a\u201Ab\u201B", "'\u2018\u2018a\u201A\u201Ab\u201B\u201B'"},
      {"\u201Cdouble\u201D", "'\u201Cdouble\u201D'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::psQuote(c.value), c.want) << c.value;

  // Each path is quoted on its own; the apostrophe in O'Brien would otherwise end the string in
  // the middle of the command.
  EXPECT_EQ(ui::shortcutCommand("C:\\Users\\O'Brien\\AppData\\Roaming\\Microsoft\\Windows\\SendTo\\Tarnwick.lnk",
                                "D:\\Tools\\Tarnwick.exe", "D:\\Tools"),
            "$s=(New-Object -ComObject WScript.Shell).CreateShortcut("
            "'C:\\Users\\O''Brien\\AppData\\Roaming\\Microsoft\\Windows\\SendTo\\Tarnwick.lnk');"
            "$s.TargetPath='D:\\Tools\\Tarnwick.exe';$s.WorkingDirectory='D:\\Tools';"
            "$s.Description='Mit Tarnwick senden';$s.Save()");
}

TEST(Integrate, DataHomeChoices) {
  const std::string program = thisProgram();
  // The expected Exec value below is built by adding plain quotes, which matches only if the path
  // has nothing to escape.
  ASSERT_EQ(program.find_first_of("\"$`\\"), std::string::npos) << "test binary path needs no escaping: " << program;
  struct Case {
    const char* name;
    std::optional<std::string> xdg;  // none: unset; a leading "/" is put below the temp folder
  };
  // An empty variable must act like an unset one: both lead to .local/share below HOME.
  const Case cases[] = {{"set", "/data"}, {"empty", ""}, {"unset", std::nullopt}};
  for (const Case& c : cases) {
    // Each case gets a new folder, so files written by one cannot satisfy the next.
    TempDir tmp;
    ScopedEnv env;
    const std::string home = tmp / "home";
    ::mkdir(home.c_str(), 0755);
    env.set("HOME", home);
    std::string dataHome = home + "/.local/share";
    if (!c.xdg) {
      env.unset("XDG_DATA_HOME");
    } else if (c.xdg->empty()) {
      env.set("XDG_DATA_HOME", "");
    } else {
      dataHome = tmp.path() + *c.xdg;
      env.set("XDG_DATA_HOME", dataHome);
    }
    auto got = ui::integrate();
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, kLinuxMessage);
    // Names the case in failures reported from inside expectInstalled.
    SCOPED_TRACE(c.name);
    expectInstalled(dataHome, "\"" + program + "\"");
    // The folders were made with their parents.
    EXPECT_EQ(modeOf(dataHome + "/icons/hicolor/256x256/apps") & 0700, 0700u);
    if (c.xdg && !c.xdg->empty()) {
      // With a data home given, nothing may be written to the default place as well.
      EXPECT_FALSE(exists(home + "/.local"));
    }
  }
}

TEST(Integrate, RewritesAndRemovesEarlierFiles) {
  TempDir tmp;
  ScopedEnv env;
  env.set("HOME", tmp.path());
  env.set("XDG_DATA_HOME", tmp / "share");
  const std::string apps = tmp / "share/applications";
  const std::string icons = tmp / "share/icons/hicolor/256x256/apps";
  ASSERT_TRUE(base::makeDirs(apps, 0755));
  ASSERT_TRUE(base::makeDirs(icons, 0755));
  ASSERT_TRUE(base::writeFileAtomic(apps + "/brisken.desktop", "[Desktop Entry]\nName=Brisken\n", 0644));
  ASSERT_TRUE(base::writeFileAtomic(icons + "/brisken.png", "old", 0644));
  // Both the content and the mode differ from what is expected, so the check fails if an existing
  // file keeps either.
  ASSERT_TRUE(base::writeFileAtomic(apps + "/tarnwick.desktop", "stale", 0600));

  auto first = ui::integrate();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE(exists(apps + "/brisken.desktop"));
  EXPECT_FALSE(exists(icons + "/brisken.png"));
  const std::string entry = readAll(apps + "/tarnwick.desktop");
  EXPECT_EQ(entry, expectedEntry("\"" + thisProgram() + "\""));
  EXPECT_EQ(modeOf(apps + "/tarnwick.desktop"), 0644u);

  // The second run finds its own files in place and must end with the same message and the same
  // content.
  auto second = ui::integrate();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(readAll(apps + "/tarnwick.desktop"), entry);
  EXPECT_EQ(readAll(icons + "/tarnwick.png"), ui::builtinIcon());
}

TEST(Integrate, Failures) {
  TempDir tmp;
  ScopedEnv env;
  // No home folder: nothing is written, even with a data home given.
  env.unset("HOME");
  // Usable by itself, so the missing HOME is the only reason for the failure.
  env.set("XDG_DATA_HOME", tmp / "share");
  auto noHome = ui::integrate();
  ASSERT_FALSE(noHome);
  EXPECT_FALSE(noHome.error().text().empty());
  EXPECT_FALSE(exists(tmp / "share"));

  // A data home that cannot hold folders.
  env.set("HOME", tmp.path());
  // A plain file stands where the data home should be, so no folder can be made below it.
  ASSERT_TRUE(base::writeFileAtomic(tmp / "file", "x", 0644));
  env.set("XDG_DATA_HOME", tmp / "file");
  auto blocked = ui::integrate();
  ASSERT_FALSE(blocked);
  // rfind with position 0 matches only at the start. The prefix shows that the icon folder is the
  // step that failed.
  EXPECT_EQ(blocked.error().text().rfind("Symbolordner: ", 0), 0u) << blocked.error().text();
}

// Runs the probe program found at path with the given environment; returns its
// exit status and standard output.
std::pair<int, std::string> runProbe(const std::string& path, const std::vector<std::string>& env) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, ""};
  // These actions run in the child: the pipe's write end becomes its standard output and the read
  // end is closed.
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  ::posix_spawn_file_actions_addclose(&fa, fds[0]);
  // This list replaces the whole environment, so the child sees only what the caller names. The
  // pointers refer to the strings in env, and the null entry ends the list.
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  // The parent's write end is closed by now; left open, the read loop would never reach the end of
  // the file. Reading comes before waitpid, because a child blocked on a full pipe would not exit.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // Without a child there is nothing to wait for and pid has no usable value.
  if (rc != 0) return {-1, ""};
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and gives -1, like a failed start.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Integrate, ProgramPathWithQuoteDollarAndSpace) {
  TempDir tmp;
  // The program lives in an awkward folder and is started through a link.
  const std::string dir = tmp / "Mein \"Tarn$wick\" `x` \\Ordner";
  ASSERT_TRUE(base::makeDirs(dir, 0755));
  const std::string program = dir + "/Tarnwick";
  std::error_code ec;
  // A copy and not a link: links are resolved, so the entry would name the build folder and none
  // of the awkward characters would be tested.
  std::filesystem::copy_file(INTEGRATE_PROBE, program, ec);
  ASSERT_FALSE(ec) << ec.message();
  ::chmod(program.c_str(), 0755);
  const std::string link = tmp / "tarnwick-link";
  ASSERT_EQ(::symlink(program.c_str(), link.c_str()), 0);

  const std::string data = tmp / "data";
  // HOME is passed along with the data home, because integrate() fails without it.
  auto [status, out] = runProbe(link, {"HOME=" + tmp.path(), "XDG_DATA_HOME=" + data});
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, kLinuxMessage + "\n");
  // Symbolic links resolved; quote, dollar, backquote and backslash escaped.
  const std::string quotedDir =
      std::filesystem::canonical(tmp.path()).string() + "/Mein \\\"Tarn\\$wick\\\" \\`x\\` \\\\Ordner";
  // The temporary folder's own path may contain links too, hence canonical in the expected value;
  // the name tarnwick-link must not appear in the entry.
  expectInstalled(data, "\"" + quotedDir + "/Tarnwick\"");
}

}  // namespace
