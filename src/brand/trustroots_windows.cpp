// OpenSSL knows no Windows certificate store, and its default folders mean nothing
// there: every certificate of the user's ROOT store (which includes the machine's
// and what Windows Update keeps current) is copied into the context's store.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>

#include <openssl/x509.h>

#include "brand/trustroots.h"

namespace brand {

bool addSystemRoots(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  HCERTSTORE sys = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr || sys == nullptr) return false;
  int added = 0;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(sys, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(sys, c)) {
    const unsigned char* der = c->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
    if (x == nullptr) continue;  // one the parser refuses is left out, not fatal
    // A certificate already there (the store lists some twice) is not an error.
    if (X509_STORE_add_cert(store, x) == 1) ++added;
    X509_free(x);
  }
  CertCloseStore(sys, 0);
  return added > 0;
}

}  // namespace brand
