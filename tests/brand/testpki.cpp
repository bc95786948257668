/*
 * Creates throwaway certificates, keys and signatures with OpenSSL while the tests run. An
 * authority signs itself, and its PEM texts are read back to sign server certificates; key pairs
 * and Base64 signatures follow the same pattern for signed data. Only text crosses between the
 * public functions, while the OpenSSL objects stay in owning pointers inside each call. A
 * certificate needs its key, issuer and extensions before it is signed, because the signature
 * covers them all.
 */
#include "testpki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

// The free function is part of the type, so the pointers carry no extra state and cannot be paired
// with the wrong function at run time.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Throws instead of returning an error, so a broken setup ends the test at once with the name of
// the step.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

std::string bioText(BIO* b) {
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text must be copied before the BIO is
  // freed.
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string keyPEM(EVP_PKEY* k) {
  Bio b(BIO_new(BIO_s_mem()));
  // No cipher and no password: the key is written unencrypted.
  check(PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key pem");
  return bioText(b.get());
}

std::string certPEM(X509* c) {
  Bio b(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(b.get(), c) == 1, "cert pem");
  return bioText(b.get());
}

Pkey readKey(const std::string& pem) {
  // The BIO reads straight from pem without copying it, so the string must outlive it.
  Bio b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Pkey k(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
  check(k != nullptr, "read key");
  return k;
}

Cert readCert(const std::string& pem) {
  Bio b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert c(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
  check(c != nullptr, "read cert");
  return c;
}

void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Some values are computed from these certificates: "hash" needs the subject's public key, which
  // newCert has already set.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // The certificate takes its own copy, so the extension still has to be freed here. -1 appends it
  // at the end.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert newCert(EVP_PKEY* key, const std::string& cn, long serial) {
  Cert c(X509_new());
  X509_set_version(c.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  // Valid from an hour ago, so small clock differences do no harm, until a week from now.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 7L * 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return c;
}

}  // namespace

TestCert makeTestCA(const std::string& name) {
  Pkey key(EVP_EC_gen("P-256"));
  check(key != nullptr, "ca key");
  Cert c = newCert(key.get(), name, 1);
  // Issuer and subject are the same, which together with signing by its own key makes this a root.
  X509_set_issuer_name(c.get(), X509_get_subject_name(c.get()));
  addExt(c.get(), c.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(c.get(), c.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(c.get(), c.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(c.get(), key.get(), EVP_sha256()) > 0, "sign ca");
  return {certPEM(c.get()), keyPEM(key.get())};
}

TestCert makeServerCert(const TestCert& ca, const std::vector<std::string>& altNames) {
  Pkey caKey = readKey(ca.keyPEM);
  Cert caCert = readCert(ca.certPEM);
  Pkey key(EVP_EC_gen("P-256"));
  check(key != nullptr, "server key");
  // Counts up from 101, so certificates made in one run differ in serial number even under the
  // same authority.
  static long serial = 100;
  Cert c = newCert(key.get(), "Tarnwick-Testserver", ++serial);
  // Must equal the authority's subject name, or a verifier cannot link the two certificates.
  X509_set_issuer_name(c.get(), X509_get_subject_name(caCert.get()));
  addExt(c.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExt(c.get(), caCert.get(), NID_key_usage, "critical,digitalSignature");
  addExt(c.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
  std::string san;
  // Joins the names with commas, so "DNS:a" and "DNS:b" become "DNS:a,DNS:b".
  for (const auto& n : altNames) san += (san.empty() ? "" : ",") + n;
  addExt(c.get(), caCert.get(), NID_subject_alt_name, san);
  check(X509_sign(c.get(), caKey.get(), EVP_sha256()) > 0, "sign server");
  return {certPEM(c.get()), keyPEM(key.get())};
}

TestKeyPair makeKeyPair(const char* curve) {
  Pkey key(EVP_EC_gen(curve));
  check(key != nullptr, "key pair");
  Bio b(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PUBKEY(b.get(), key.get()) == 1, "public pem");
  return {keyPEM(key.get()), bioText(b.get())};
}

std::string signBase64(const std::string& privatePEM, const std::string& data) {
  Pkey key = readKey(privatePEM);
  std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>> md(EVP_MD_CTX_new());
  check(EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1, "sign init");
  size_t len = 0;
  // Without an output buffer this call only reports the largest possible size. An ECDSA signature
  // in DER varies in length, so the second call sets the real one and the string is cut to it.
  check(EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1,
        "sign size");
  std::string der(len, '\0');
  check(EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1,
        "sign");
  der.resize(len);
  // Four characters for every three bytes begun, plus one for the zero byte that EVP_EncodeBlock
  // appends. For 71 bytes that is 4 * 24 + 1 = 97; the function returns 96, and the resize drops
  // the zero byte.
  std::string out(4 * ((der.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}
