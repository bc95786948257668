#pragma once
// libzip with its handles owned, for packs held in memory and archives on disk.

#include <zip.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brand {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// Opens zip bytes read-only; data must outlive the archive.
base::Result<ZipPtr> openZipMemory(std::string_view data);

// Reads at most limit bytes of the member with exactly this name.
base::Result<std::string> readZipMember(zip_t* zip, const std::string& name, size_t limit);

// SHA-256 as lowercase hexadecimal.
std::string sha256Hex(std::string_view data);

// Hexadecimal texts equal without regard to case (ASCII letters only).
bool equalHex(std::string_view a, std::string_view b);

}  // namespace brand
