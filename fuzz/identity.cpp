// "identity.pem" as read from the data folder.
// Invariants: parsing never crashes or leaks; an identity that parses has a certificate,
// a private key that matches it, and the fingerprint of its first certificate as 64
// lowercase hexadecimal characters.

#include <string_view>

#include "check.h"
#include "core/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view pem(reinterpret_cast<const char*>(data), size);
  auto id = core::parseIdentity(pem);
  if (!id) {
    FUZZ_CHECK(!id.error().text().empty());
    return 0;
  }
  FUZZ_CHECK(!id->Cert.Chain.empty());
  FUZZ_CHECK(id->Cert.PrivateKey != nullptr);
  FUZZ_CHECK(id->Fingerprint == core::Fingerprint(id->Cert.Chain[0]));
  FUZZ_CHECK(id->Fingerprint.size() == 64);
  for (char c : id->Fingerprint) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  FUZZ_CHECK(core::ShortCode(id->Fingerprint).size() == 9);
  return 0;
}
