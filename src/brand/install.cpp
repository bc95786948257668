// Installing an update: download to a hidden file beside the program, check size and
// SHA-256, take the program file out of the archive, and put it in place by renaming.
#include <openssl/evp.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "base/selfpath.h"
#include "brand/update.h"
#include "brand/ziputil.h"

namespace brand {

namespace {

base::Error tooLarge() { return base::Error("Programmdatei im Update ist größer als 512 MiB – Update abgelehnt"); }

}  // namespace

// Goes through the entries in archive order and unpacks the first one whose name isBinaryInZip
// accepts; later matches are not looked at. On success the result is the path of a closed,
// executable file in folder, and the caller has to place or delete it.
base::Result<std::string> extract(const std::string& archive, const std::string& folder) {
  int zerr = 0;
  ZipPtr zip(zip_open(archive.c_str(), ZIP_RDONLY, &zerr));
  if (!zip) return base::fail("Update ist kein gültiges ZIP");

  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto idx = static_cast<zip_uint64_t>(i);
    // The raw flag returns the stored name bytes unconverted, so isBinaryInZip compares exactly
    // what the archive holds. An entry whose name cannot be read is skipped.
    const char* name = zip_get_name(zip.get(), idx, ZIP_FL_ENC_RAW);
    if (name == nullptr || !isBinaryInZip(name)) continue;

    // A larger program file is refused, not cut: a cut file would not run.
    zip_stat_t st;
    zip_stat_init(&st);
    // This check only saves work: when the size is unknown or the stat call fails, unpacking goes
    // ahead and the running total below enforces the limit.
    if (zip_stat_index(zip.get(), idx, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > kProgramFileLimit) {
      return base::fail(tooLarge());
    }
    zip_file_t* f = zip_fopen_index(zip.get(), idx, 0);
    if (f == nullptr) return base::fail(fmt::format("{}: {}", name, zip_strerror(zip.get())));
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> member(f, &zip_fclose);

    // Hidden, owner only until it is complete; removed again on every early return.
    auto out = base::File::createUnique(base::joinPath(folder, ".tarnwick-new-"), "", 0600);
    if (!out) return base::fail(out.error());

    std::vector<char> buf(kInstallPiece);
    uint64_t total = 0;
    for (;;) {
      zip_int64_t n = zip_fread(member.get(), buf.data(), buf.size());
      if (n < 0) return base::fail(fmt::format("{}: {}", name, zip_file_strerror(member.get())));
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
      // The declared size may lie; what comes out counts.
      if (total > kProgramFileLimit) return base::fail(tooLarge());
      if (auto st2 = out->write(buf.data(), static_cast<size_t>(n)); !st2) return base::fail(st2.error());
    }
    if (auto st2 = out->setMode(0755); !st2) return base::fail(st2.error());
    if (auto st2 = out->close(); !st2) return base::fail(st2.error());
    // Ends the automatic removal, so it comes only after writing, setMode and close have all
    // succeeded.
    out->keep();
    return out->path();
  }
  return base::fail(fmt::format("Update enthält keine Programmdatei für {}", platformWord()));
}

base::Status installWith(const base::Context& ctx, const Offer& offer, const Progress& progress, HttpClient& client,
                         const std::string& programPath) {
  // Both the download and the unpacked program go into the program's own folder. The final rename
  // then stays on one file system, and a folder that cannot be written to is noticed before
  // anything is fetched.
  const std::string folder = base::folderOf(programPath);
  auto file = base::File::createUnique(base::joinPath(folder, ".tarnwick-update-"), "", 0600);
  if (!file) return base::fail(base::wrap("Programmordner nicht beschreibbar: %w", file.error()));

  std::string sum;
  int64_t count = 0;
  {
    // The response lives only in this block, so the connection is closed before unpacking starts;
    // sum and count are declared outside because the check needs them afterwards.
    auto res = client.Get(ctx, offer.URL);
    if (!res) return base::fail(res.error());
    HttpResponse& r = **res;
    if (r.Status() != 200) return base::fail(fmt::format("Download: {}", r.StatusText()));

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) return base::fail("SHA-256 nicht verfügbar");
    std::vector<char> buf(kInstallPiece);
    for (;;) {
      auto n = r.Read(buf.data(), buf.size());
      if (!n) return base::fail(n.error());
      if (*n == 0) break;
      if (auto st = file->write(buf.data(), *n); !st) return st;
      // The hash takes the same pieces that were just written, so the file need not be read a
      // second time.
      EVP_DigestUpdate(sha.get(), buf.data(), *n);
      count += static_cast<int64_t>(*n);
      // The last call can report more than offer.Size, because the test for excess comes after it.
      if (progress) progress(count, offer.Size);
      // More than announced can never pass the size check: stop before it fills the disk.
      if (count > offer.Size) break;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    EVP_DigestFinal_ex(sha.get(), md, &mdLen);
    // Two digits per byte keep leading zeros: byte 10 becomes "0a", and the 32 bytes of SHA-256
    // give 64 characters.
    for (unsigned int i = 0; i < mdLen; ++i) sum += fmt::format("{:02x}", md[i]);
  }
  // extract opens the archive again by its path, so the file is closed first and a failed close
  // ends the installation.
  if (auto st = file->close(); !st) return st;
  // Catches a body that ended early as well as one that ran over. It must stay ahead of extract,
  // so that only an archive matching the offer is unpacked.
  if (count != offer.Size || !equalHex(sum, offer.Sha256)) {
    return base::fail("Download beschädigt (Prüfsumme stimmt nicht)");
  }

  auto extracted = extract(file->path(), folder);
  if (!extracted) return base::fail(extracted.error());
  auto placed = placeProgram(*extracted, programPath);
  if (!placed) {
    // extract has given up its automatic removal, so the unpacked file is deleted here. A failure
    // to delete is dropped and the caller gets the error from placeProgram.
    std::error_code ignored;
    std::filesystem::remove(base::fsPath(*extracted), ignored);
  }
  return placed;
}

base::Status Install(const base::Context& ctx, const Offer& offer, const Progress& progress) {
  auto program = base::programPath(true);
  if (!program) return base::fail(program.error());
  HttpOptions options;
  // The limit covers the whole body, so the default of 30 seconds would break off a large download
  // on a slow line.
  options.Timeout = std::chrono::minutes(30);
  HttpClient client(options);
  return installWith(ctx, offer, progress, client, *program);
}

// Deletes the files renameAside left beside the program, such as "Tarnwick.exe.old-1700000000".
// Only the prefix is compared, not what follows it.
void cleanupOldAt(const std::string& programPath) {
  namespace fs = std::filesystem;
  const std::string prefix = base::lastElement(programPath) + ".old-";
  const fs::path folder = base::fsPath(base::folderOf(programPath));
  std::error_code ec;
  // Paths are collected first, because deleting during the walk could affect what the iterator
  // still returns.
  std::vector<fs::path> old;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (base::pathText(it->path().filename()).starts_with(prefix)) old.push_back(it->path());
  }
  for (const auto& p : old) fs::remove(p, ec);  // errors are ignored
}

void CleanupOld() {
  if (auto program = base::programPath(false)) cleanupOldAt(*program);
}

}  // namespace brand
