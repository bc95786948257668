// Windows: the update and theme client trusts what the system's ROOT store trusts, which
// OpenSSL cannot read by itself. Under Wine that store is made from the Linux host's
// bundle, so the bundle is what the client's store must hold. (Wine keeps no certificate
// added to the store, so a test authority of our own cannot be put there.)
#include <windows.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#include "base/file.h"
#include "brand/trustroots.h"

namespace {

std::vector<X509*> certsIn(const std::string& pem) {
  std::vector<X509*> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.push_back(x);
  BIO_free(bio);
  return out;
}

}  // namespace

TEST(SystemRoots, TheClientTrustsEveryAuthorityOfTheRootStore) {
  auto bundle = base::readFile("Z:\\etc\\ssl\\certs\\ca-certificates.crt");
  if (!bundle) GTEST_SKIP() << "skipped: not under Wine on a host with ca-certificates";
  const std::vector<X509*> host = certsIn(*bundle);
  ASSERT_GT(host.size(), 50u);

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  ASSERT_TRUE(brand::addSystemRoots(ctx.get()));
  X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());

  size_t missing = 0;
  for (X509* x : host) {
    bool there = false;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects) && !there; ++i) {
      X509* y = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
      there = y != nullptr && X509_cmp(x, y) == 0;
    }
    if (!there) {
      ++missing;
      char name[256];
      X509_NAME_oneline(X509_get_subject_name(x), name, sizeof name);
      ADD_FAILURE() << "not trusted: " << name;
    }
    X509_free(x);
  }
  EXPECT_EQ(missing, 0u) << "of " << host.size();
}
