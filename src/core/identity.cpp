#include "core/identity.h"

#include <openssl/bn.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>

#include "base/atomicfile.h"
#include "base/file.h"
#include "base/folder.h"
#include "base/path.h"
#include "base/privatedir.h"

namespace core {

namespace {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

std::shared_ptr<EVP_PKEY> ownKey(EVP_PKEY* k) { return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free); }

// The newest OpenSSL error as text, clearing the queue.
base::Error sslError(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return base::Error(what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return base::Error(std::string(what) + ": " + buf);
}

std::string hex(const unsigned char* p, size_t n, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

bool addExtension(X509* cert, int nid, const char* value) {
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, nullptr, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

// Calendar arithmetic of the standard library: the same on every system (gmtime_r and
// timegm are POSIX only). A day the later year lacks (29 February) runs on into the
// next month, as a calendar would.
time_t plusYears(time_t now, int n) {
  using namespace std::chrono;
  const auto t = time_point_cast<seconds>(system_clock::from_time_t(now));
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const year_month_day later{ymd.year() + years{n}, ymd.month(), ymd.day()};
  return system_clock::to_time_t(sys_days(later) + (t - day));
}

std::string Fingerprint(std::string_view der) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  return hex(digest, sizeof digest, false);
}

std::string ShortCode(std::string_view fingerprint) {
  if (fingerprint.size() < 8) {
    std::string up(fingerprint);
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return up;
  }
  std::string input = std::string(kShortCodePrefix) + std::string(fingerprint);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  std::string h = hex(digest, 4, true);
  return h.substr(0, 4) + "-" + h.substr(4, 4);
}

base::Result<std::string> newIdentityPEM() {
  std::shared_ptr<EVP_PKEY> key = ownKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return base::fail(sslError("Schlüssel erzeugen"));

  X509Ptr cert(X509_new());
  BnPtr serial(BN_new());
  if (!cert || !serial) return base::fail(sslError("Zertifikat erzeugen"));
  // Uniform below 2^120 from the strong source.
  if (BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return base::fail(sslError("Seriennummer"));
  }
  time_t now = std::time(nullptr);
  X509_NAME* name = X509_get_subject_name(cert.get());
  bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Brisken"), -1,
                                       -1, 0) == 1 &&
            X509_set_issuer_name(cert.get(), name) == 1 &&
            X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -24 * 3600, &now) != nullptr &&
            ASN1_TIME_set(X509_getm_notAfter(cert.get()), plusYears(now, 30)) != nullptr &&
            X509_set_pubkey(cert.get(), key.get()) == 1 &&
            addExtension(cert.get(), NID_key_usage, "critical,digitalSignature") &&
            addExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth") &&
            X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) return base::fail(sslError("Zertifikat erzeugen"));

  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) return base::fail(sslError("Zertifikat schreiben"));
  // "type-specific" gives the SEC 1 form under the label "EC PRIVATE KEY".
  OSSL_ENCODER_CTX* enc =
      OSSL_ENCODER_CTX_new_for_pkey(key.get(), OSSL_KEYMGMT_SELECT_ALL, "PEM", "type-specific", nullptr);
  ok = enc != nullptr && OSSL_ENCODER_to_bio(enc, out.get()) == 1;
  OSSL_ENCODER_CTX_free(enc);
  if (!ok) return base::fail(sslError("Schlüssel schreiben"));
  return bioText(out.get());
}

base::Result<Identity> parseIdentity(std::string_view pem) {
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!in) return base::fail(sslError("PEM lesen"));
  Identity id;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(in.get(), &name, &header, &data, &len) != 1) break;
    std::string label = name;
    std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (label == "CERTIFICATE") {
      id.Cert.Chain.push_back(std::move(der));
    } else if (!id.Cert.PrivateKey && (label == "PRIVATE KEY" || label.ends_with(" PRIVATE KEY"))) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
      EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
      if (k == nullptr) return base::fail(sslError("privater Schlüssel"));
      id.Cert.PrivateKey = ownKey(k);
    }
  }
  ERR_clear_error();  // the loop ends on "no start line"
  if (id.Cert.Chain.empty()) return base::fail("kein Zertifikat");
  if (!id.Cert.PrivateKey) return base::fail("kein privater Schlüssel");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(id.Cert.Chain[0].data());
  X509Ptr first(d2i_X509(nullptr, &p, static_cast<long>(id.Cert.Chain[0].size())));
  if (!first) return base::fail(sslError("Zertifikat lesen"));
  if (X509_check_private_key(first.get(), id.Cert.PrivateKey.get()) != 1) {
    ERR_clear_error();
    return base::fail("privater Schlüssel passt nicht zum Zertifikat");
  }
  // Other devices see the certificate as TLS sends it, re-encoded by OpenSSL: bytes after it
  // in the file (or a longer encoding) must not change the fingerprint this device shows.
  unsigned char* encoded = nullptr;
  const int n = i2d_X509(first.get(), &encoded);
  if (n <= 0) return base::fail(sslError("Zertifikat lesen"));
  id.Cert.Chain[0].assign(reinterpret_cast<char*>(encoded), static_cast<size_t>(n));
  OPENSSL_free(encoded);
  id.Fingerprint = Fingerprint(id.Cert.Chain[0]);
  return id;
}

base::Result<Identity> LoadOrCreateIdentity(const std::string& dir, std::string* keptAside) {
  const std::string path = base::joinPath(dir, "identity.pem");
  auto unreadable = [](const base::Error& e) { return base::fail(base::wrap("identity.pem nicht lesbar: %w", e)); };
  auto privateDir = [&]() -> base::Status {
    if (auto st = base::checkPrivateDir(dir); !st) return base::fail(base::wrap("Datenordner: %w", st.error()));
    return {};
  };
  if (auto st = privateDir(); !st) return base::fail(st.error());

  // Only a missing or damaged file is replaced: any other failure to read it (a folder in
  // its place, no permission) would silently cost the device all the trust it has.
  auto text = base::readFile(path);
  if (text) {
    if (auto id = parseIdentity(*text)) return id;
  } else if (!text.error().is(base::ErrorKind::Missing)) {
    return unreadable(text.error());
  }

  auto pem = newIdentityPEM();
  if (!pem) return base::fail(pem.error());
  if (auto st = base::makeDirs(dir, 0700); !st) return base::fail(st.error());
  if (auto st = privateDir(); !st) return base::fail(st.error());  // someone else may have made it
  if (text) {
    // The trust other devices gave this one is bound to the old key: keep it restorable.
    auto aside = base::keepAside(path);
    if (!aside) return unreadable(aside.error());
    if (keptAside) *keptAside = *aside;
  }
  if (auto created = base::createFileAtomic(path, *pem, 0600); !created) return base::fail(created.error());
  // A second first start may have won: the identity is the one on disk.
  auto stored = base::readFile(path);
  if (!stored) return unreadable(stored.error());
  return parseIdentity(*stored);
}

}  // namespace core
