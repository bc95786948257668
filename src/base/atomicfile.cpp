// The steps of an atomic write that are the same on every system; the renames are in
// atomicfile_linux.cpp and atomicfile_windows.cpp.
#include "base/atomicfile.h"

#include "base/file.h"
#include "base/path.h"

namespace base {

Result<std::string> writeTemp(const std::string& path, std::string_view data, unsigned permissions) {
  auto f = File::createUnique(path + ".", ".tmp", permissions);
  if (!f) return fail(f.error());
  Status st = f->write(data);
  if (st) st = f->setMode(permissions);
  if (st) st = f->sync();
  if (auto closed = f->close(); !closed && st) st = closed;
  if (!st) return fail(st.error());  // the file goes with f
  f->keep();
  return f->path();
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned permissions) {
  auto tmp = writeTemp(path, data, permissions);
  if (!tmp) return fail(tmp.error());
  return replaceWith(*tmp, path);
}

Result<std::string> keepAside(const std::string& path) {
  for (int n = 1; n <= 100; ++n) {
    const std::string aside = path + ".defekt" + (n == 1 ? "" : "-" + std::to_string(n));
    auto moved = renameNoReplace(path, aside);
    if (!moved) return fail(moved.error());
    if (*moved) return lastElement(aside);
  }
  return fail("zu viele beiseitegelegte Dateien");
}

}  // namespace base
