// The release list "latest.json" with its detached signature.
// The first byte chooses the form: even signs the rest as a list with a key made for this
// run; odd takes the rest as signature text, a NUL, then the list, as a server could send.
// Invariants: nothing crashes or leaks; a signature from the input never verifies (the key
// is new each run); a list signed with the key verifies, another text with the same
// signature does not; an offer taken from a list is a newer build of this edition with an
// "https://" address; CompareVersions is antisymmetric.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <string_view>

#include "brand/update.h"
#include "check.h"

namespace {

struct Key {
  EVP_PKEY* pkey = nullptr;
  std::string publicPEM;

  Key() {
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    FUZZ_CHECK(pkey != nullptr);
    BIO* bio = BIO_new(BIO_s_mem());
    FUZZ_CHECK(bio != nullptr && PEM_write_bio_PUBKEY(bio, pkey) == 1);
    char* text = nullptr;
    const long n = BIO_get_mem_data(bio, &text);
    publicPEM.assign(text, static_cast<size_t>(n));
    BIO_free(bio);
  }

  // Base64 of the DER ECDSA signature over the SHA-256 of text, as the release tool writes it.
  std::string sign(std::string_view text) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t len = 0;
    FUZZ_CHECK(md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey) == 1);
    FUZZ_CHECK(EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size()) ==
               1);
    std::string der(len, '\0');
    FUZZ_CHECK(EVP_DigestSign(md, reinterpret_cast<unsigned char*>(der.data()), &len,
                              reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1);
    EVP_MD_CTX_free(md);
    der.resize(len);
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                  reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(len));
    b64.resize(static_cast<size_t>(n));
    return b64;
  }
};

const Key& key() {
  static const Key k;
  return k;
}

brand::Edition edition() {
  brand::Edition e;
  e.Version = "1.0.4";
  e.Commit = "0123456789abcdef";
  e.ManifestKey = key().publicPEM;
  return e;
}

void checkOffer(std::string_view list) {
  const brand::Edition e = edition();
  auto res = brand::offerFromList(list, e);
  if (!res) {
    FUZZ_CHECK(!res.error().text().empty());
    return;
  }
  if (!*res) return;
  const brand::Offer& o = **res;
  FUZZ_CHECK(o.URL.starts_with("https://"));
  const int cmp = brand::CompareVersions(o.Version, e.Version);
  FUZZ_CHECK(cmp > 0 || (cmp == 0 && o.Commit != e.Commit));
  FUZZ_CHECK(o.Key() == o.Version + "-" + o.Commit.substr(0, 7));
  FUZZ_CHECK(!o.Label.empty() || o.Version.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string& pem = key().publicPEM;
  if (data[0] % 2 == 0) {
    const std::string sig = key().sign(rest);
    FUZZ_CHECK(brand::verifyManifestWith(pem, rest, sig));
    FUZZ_CHECK(!brand::verifyManifestWith(pem, std::string(rest) + " ", sig));
    checkOffer(rest);
  } else {
    const size_t nul = rest.find('\0');
    const std::string_view sig = rest.substr(0, nul);
    const std::string_view list = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    FUZZ_CHECK(!brand::verifyManifestWith(pem, list, sig));
    FUZZ_CHECK(brand::CompareVersions(sig, list) == -brand::CompareVersions(list, sig));
  }
  return 0;
}
