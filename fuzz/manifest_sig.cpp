// The detached signature of the release list ("latest.json.sig"), as the update check reads
// it with the list. The key is made for this run; one list is signed with it once.
// The first byte chooses the form: even takes the rest as signature text, a NUL, then the
// list, as a server could send them; odd takes the rest as a list to check against the
// signature made for that one list.
// Invariants: nothing crashes or leaks; a signature from the input never verifies; the
// signature made verifies its own list and no other.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>
#include <string_view>

#include "brand/update.h"
#include "check.h"

namespace {

constexpr std::string_view kSignedList = R"({"schema": 1, "programs": []})";

struct Key {
  std::string publicPEM;
  std::string signature;  // of kSignedList, base64 of the DER ECDSA signature

  Key() {
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    FUZZ_CHECK(pkey != nullptr);
    BIO* bio = BIO_new(BIO_s_mem());
    FUZZ_CHECK(bio != nullptr && PEM_write_bio_PUBKEY(bio, pkey) == 1);
    char* text = nullptr;
    const long n = BIO_get_mem_data(bio, &text);
    publicPEM.assign(text, static_cast<size_t>(n));
    BIO_free(bio);

    // As the release tool signs: SHA-256, DER signature, base64.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t len = 0;
    const auto* msg = reinterpret_cast<const unsigned char*>(kSignedList.data());
    FUZZ_CHECK(md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey) == 1);
    FUZZ_CHECK(EVP_DigestSign(md, nullptr, &len, msg, kSignedList.size()) == 1);
    std::string der(len, '\0');
    FUZZ_CHECK(EVP_DigestSign(md, reinterpret_cast<unsigned char*>(der.data()), &len, msg, kSignedList.size()) == 1);
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
    der.resize(len);
    signature.resize(4 * ((len + 2) / 3) + 1);
    const int b64 = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(signature.data()),
                                    reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(len));
    signature.resize(static_cast<size_t>(b64));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Key key;
  static const bool signedListVerifies = brand::verifyManifestWith(key.publicPEM, kSignedList, key.signature);
  FUZZ_CHECK(signedListVerifies);
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    const size_t nul = rest.find('\0');
    const std::string_view sig = rest.substr(0, nul);
    const std::string_view list = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    FUZZ_CHECK(!brand::verifyManifestWith(key.publicPEM, list, sig));
  } else {
    FUZZ_CHECK(brand::verifyManifestWith(key.publicPEM, rest, key.signature) == (rest == kSignedList));
  }
  return 0;
}
