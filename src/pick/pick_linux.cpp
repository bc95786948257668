/*
 * Chooses files or folders through the desktop portal first and falls back to zenity, then
 * kdialog, whose printed output lines turns into paths. Only a NoDialog error leads to the
 * fallback, so a user who cancels is not asked again. Opening a path hands it, or a file's parent
 * folder, to xdg-open.
 */
#include <sys/stat.h>

#include "base/path.h"
#include "base/utf8.h"
#include "pick/linux_internal.h"
#include "pick/pick.h"
#include "pick/process.h"

namespace pick {

namespace {

// The folder that holds path, as the path names it.
std::string parentOf(const std::string& path) {
  // "/home/a/b.txt" gives "/home/a", "/b.txt" gives "/", and a bare "b.txt" gives ".".
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return base::cleanPath(path.substr(0, slash));
}

}  // namespace

base::Result<std::vector<std::string>> lines(const base::Result<std::string>& output) {
  if (!output) return base::fail(base::errCancelled());
  const std::string all = base::trimSpace(*output);
  std::vector<std::string> out;
  size_t start = 0;
  // Each pass moves start past a newline: "/a\n/b" gives both paths. Empty output takes one pass,
  // adds nothing and ends as a cancel.
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = base::trimSpace(std::string_view(all).substr(start, end - start));
    if (!line.empty()) out.push_back(std::move(line));
    start = end + 1;
  }
  if (out.empty()) return base::fail(base::errCancelled());
  return out;
}

base::Result<std::vector<std::string>> Files(const std::string& title) {
  auto chosen = portal(title, false);
  if (chosen || !chosen.error().is(base::ErrorKind::NoDialog)) return chosen;

  if (auto zenity = lookPath("zenity")) {
    return lines(runOutput(*zenity, {"--file-selection", "--multiple", "--separator=\n", "--title=" + title}));
  }
  if (auto kdialog = lookPath("kdialog")) {
    return lines(runOutput(*kdialog, {"--getopenfilename", ".", "--multiple", "--separate-output", "--title", title}));
  }
  return base::fail(base::errNoDialog());
}

base::Result<std::string> Folder(const std::string& title) {
  auto chosen = portal(title, true);
  // front() needs a non-empty list: portal and lines both report an empty choice as an error.
  if (chosen) return chosen->front();
  if (!chosen.error().is(base::ErrorKind::NoDialog)) return base::fail(chosen.error());

  base::Result<std::string> output;
  if (auto zenity = lookPath("zenity")) {
    output = runOutput(*zenity, {"--file-selection", "--directory", "--title=" + title});
  } else if (auto kdialog = lookPath("kdialog")) {
    output = runOutput(*kdialog, {"--getexistingdirectory", ".", "--title", title});
  } else {
    return base::fail(base::errNoDialog());
  }
  auto paths = lines(output);
  if (!paths) return base::fail(paths.error());
  return paths->front();
}

void Open(const std::string& path) {
  std::string target = path;
  struct stat st {};
  // When stat fails, the path is passed on unchanged.
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) target = parentOf(path);
  auto xdgOpen = lookPath("xdg-open");
  if (!xdgOpen) return;
  (void)startDetached(*xdgOpen, {target});
}

}  // namespace pick
