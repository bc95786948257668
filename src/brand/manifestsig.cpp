// Verification of the release list's detached signature.
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "brand/update.h"

namespace brand {

namespace {

// Standard Base64 with padding. Line breaks inside are ignored; anything else outside
// the alphabet, or a length that is not a multiple of four, is an error.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : base::trimSpace(text)) {
    if (c != '\r' && c != '\n') s += c;
  }
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool alpha =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      if (i < s.size() - 2) return std::nullopt;
      ++pad;
    } else if (!alpha || pad > 0) {
      return std::nullopt;
    }
  }
  std::string out(s.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The PEM public key, when it is ECDSA on P-256.
std::unique_ptr<EVP_PKEY, PkeyFree> loadP256(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return nullptr;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key || !EVP_PKEY_is_a(key.get(), "EC")) return nullptr;
  char group[64] = {};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1) {
    return nullptr;
  }
  if (std::strcmp(group, "prime256v1") != 0) return nullptr;
  return key;
}

}  // namespace

bool verifyManifestWith(std::string_view keyPEM, std::string_view list, std::string_view sig) {
  bool good = false;
  if (auto key = loadP256(keyPEM)) {
    if (auto der = decodeBase64(sig); der && !der->empty()) {
      std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
      good = md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
             EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(der->data()), der->size(),
                              reinterpret_cast<const unsigned char*>(list.data()), list.size()) == 1;
    }
  }
  ERR_clear_error();  // a refusal is an answer here, not an error to report later
  return good;
}

bool VerifyManifest(std::string_view list, std::string_view sig) {
  return verifyManifestWith(BuildEdition().ManifestKey, list, sig);
}

}  // namespace brand
