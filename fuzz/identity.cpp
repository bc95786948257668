// "identity.pem" as read from the data folder.
// Invariants: parsing never crashes or leaks; an identity that parses has a certificate
// whose key OpenSSL finds to match its private key, a fingerprint of 64 lowercase
// hexadecimal characters and a short code "XXXX-XXXX"; written back as PEM it parses as the
// same identity; and it can serve TLS.

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "check.h"
#include "core/identity.h"
#include "core/tls.h"

namespace {

// The identity's first certificate and its key as PEM, as a data folder would hold them.
std::string writtenBack(const core::Identity& id) {
  const auto* der = reinterpret_cast<const unsigned char*>(id.Cert.Chain[0].data());
  X509* cert = d2i_X509(nullptr, &der, static_cast<long>(id.Cert.Chain[0].size()));
  FUZZ_CHECK(cert != nullptr);
  FUZZ_CHECK(X509_check_private_key(cert, id.Cert.PrivateKey.get()) == 1);
  BIO* bio = BIO_new(BIO_s_mem());
  FUZZ_CHECK(bio != nullptr);
  FUZZ_CHECK(PEM_write_bio_X509(bio, cert) == 1);
  FUZZ_CHECK(PEM_write_bio_PrivateKey(bio, id.Cert.PrivateKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1);
  char* text = nullptr;
  const long n = BIO_get_mem_data(bio, &text);
  std::string pem(text, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(cert);
  return pem;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view pem(reinterpret_cast<const char*>(data), size);
  auto id = core::parseIdentity(pem);
  if (!id) {
    FUZZ_CHECK(!id.error().text().empty());
    return 0;
  }
  FUZZ_CHECK(!id->Cert.Chain.empty());
  FUZZ_CHECK(id->Cert.PrivateKey != nullptr);
  FUZZ_CHECK(id->Fingerprint.size() == 64);
  for (char c : id->Fingerprint) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  const std::string code = core::ShortCode(id->Fingerprint);
  FUZZ_CHECK(code.size() == 9 && code[4] == '-');
  for (size_t i = 0; i < code.size(); ++i) {
    if (i != 4) FUZZ_CHECK((code[i] >= '0' && code[i] <= '9') || (code[i] >= 'A' && code[i] <= 'F'));
  }

  auto again = core::parseIdentity(writtenBack(*id));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->Fingerprint == id->Fingerprint);
  FUZZ_CHECK(again->Cert.Chain[0] == id->Cert.Chain[0]);
  FUZZ_CHECK(EVP_PKEY_eq(again->Cert.PrivateKey.get(), id->Cert.PrivateKey.get()) == 1);

  FUZZ_CHECK(core::serverTlsContext(*id) != nullptr);
  return 0;
}
