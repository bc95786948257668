/*
 * Builds the server and client contexts from one device identity and ties each client connection
 * to its own pin. The contexts are set up per identity, while the expected fingerprint belongs to
 * a connection: installPinCheck hangs a PinCheck on the SSL object, and verifyPinned finds it
 * there during the handshake. It must therefore be installed before the handshake starts, or the
 * client refuses every certificate.
 */
#include "core/tls.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace core {

namespace ssl = boost::asio::ssl;

namespace {

std::shared_ptr<ssl::context> baseContext(ssl::context::method method, const Identity& id) {
  auto ctx = std::make_shared<ssl::context>(method);
  SSL_CTX* raw = ctx->native_handle();
  SSL_CTX_set_min_proto_version(raw, TLS1_3_VERSION);
  SSL_CTX_set_options(raw, SSL_OP_NO_RENEGOTIATION);
  const std::string& der = id.Cert.Chain.at(0);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  SSL_CTX_use_certificate(raw, cert);
  // The context took its own reference, so this drops only ours.
  X509_free(cert);
  SSL_CTX_use_PrivateKey(raw, id.Cert.PrivateKey.get());
  return ctx;
}

// The slot is reserved once per process, so that storing and looking up use the same index.
int pinIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Runs for every certificate of the chain, possibly more than once for the same one:
// the self-signed chain never verifies, so only the fingerprint at depth 0 decides.
int verifyPinned(int /*preverified*/, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* pin = static_cast<PinCheck*>(SSL_get_ex_data(ssl, pinIndex()));
  if (pin == nullptr) return 0;
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  if (cert == nullptr) {
    pin->error = kErrNoCert;
    return 0;
  }
  // Starting from null makes i2d_X509 allocate the buffer, which is why it is freed below.
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  if (len <= 0) {
    pin->error = kErrNoCert;
    return 0;
  }
  pin->seen = Fingerprint(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(len)));
  OPENSSL_free(der);
  // seen is filled before the comparison, so the caller can read the fingerprint after a mismatch
  // too.
  if (!pin->expected.empty() && pin->seen != pin->expected) {
    pin->error = kErrWrongCert;
    return 0;
  }
  return 1;
}

// Overrides the chain verdict, which a self-signed certificate would fail; a client without any
// certificate is still refused by the verify flags.
int acceptAny(int, X509_STORE_CTX*) { return 1; }

}  // namespace

std::shared_ptr<ssl::context> serverTlsContext(const Identity& id) {
  auto ctx = baseContext(ssl::context::tls_server, id);
  SSL_CTX_set_verify(ctx->native_handle(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAny);
  // No session tickets: every connection proves its certificate afresh.
  SSL_CTX_set_num_tickets(ctx->native_handle(), 0);
  return ctx;
}

std::shared_ptr<ssl::context> clientTlsContext(const Identity& id) {
  auto ctx = baseContext(ssl::context::tls_client, id);
  SSL_CTX_set_verify(ctx->native_handle(), SSL_VERIFY_PEER, verifyPinned);
  return ctx;
}

void installPinCheck(SSL* ssl, PinCheck& pin) { SSL_set_ex_data(ssl, pinIndex(), &pin); }

std::string peerFingerprint(SSL* ssl) {
  // A borrowed pointer: the SSL object keeps ownership, so there is no X509_free here.
  X509* cert = SSL_get0_peer_certificate(ssl);
  if (cert == nullptr) return "";
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  if (len <= 0) return "";
  std::string fp = Fingerprint(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(len)));
  OPENSSL_free(der);
  return fp;
}

}  // namespace core
