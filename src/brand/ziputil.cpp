/*
 * Reads zip archives through libzip, and computes and compares SHA-256 texts. openZipMemory gives
 * an owning handle, whose raw pointer readZipMember takes to find one member and return its
 * unpacked bytes. Failures in either come back as errors.
 */
#include "brand/ziputil.h"

#include <openssl/sha.h>

#include <fmt/format.h>

namespace brand {

base::Result<ZipPtr> openZipMemory(std::string_view data) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 keeps libzip from freeing the bytes, which it reads in place.
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
  if (src == nullptr) {
    zip_error_fini(&err);
    return base::fail("kein gültiges ZIP-Archiv");
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_error_fini(&err);
  if (z == nullptr) {
    // An opened archive owns the source, but after a failed open it is still ours to free.
    zip_source_free(src);
    return base::fail("kein gültiges ZIP-Archiv");
  }
  return ZipPtr(z);
}

base::Result<std::string> readZipMember(zip_t* zip, const std::string& name, size_t limit) {
  zip_int64_t idx = zip_name_locate(zip, name.c_str(), ZIP_FL_ENC_RAW);
  if (idx < 0) return base::fail(fmt::format("„{}“ fehlt im Archiv", name));
  zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(idx), 0);
  if (f == nullptr) return base::fail(fmt::format("„{}“: {}", name, zip_strerror(zip)));
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    // The last read shrinks to what limit leaves, so a longer member is cut there without an
    // error.
    zip_int64_t n = zip_fread(f, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      // The error text belongs to f, so it is copied before f is closed.
      base::Error e(fmt::format("„{}“: {}", name, zip_file_strerror(f)));
      zip_fclose(f);
      return base::fail(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  zip_fclose(f);
  return out;
}

std::string sha256Hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  std::string out;
  for (unsigned char b : md) out += fmt::format("{:02x}", b);
  return out;
}

bool equalHex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace brand
