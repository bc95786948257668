#pragma once
// TLS for the transfer protocol: TLS 1.3 only, both sides present the device
// certificate, the server demands a client certificate but accepts any, and the
// client pins the server's certificate by its fingerprint during the handshake.

#include <boost/asio/ssl.hpp>

#include <memory>
#include <string>

#include "core/identity.h"

namespace core {

inline constexpr char kErrNoCert[] = "kein Zertifikat";
inline constexpr char kErrWrongCert[] = "Gerätezertifikat passt nicht – anderes Gerät unter dieser Adresse?";

std::shared_ptr<boost::asio::ssl::context> serverTlsContext(const Identity& id);
std::shared_ptr<boost::asio::ssl::context> clientTlsContext(const Identity& id);

// What the client's certificate check saw and decided for one connection.
struct PinCheck {
  std::string expected;  // empty: any certificate
  std::string seen;      // fingerprint of the server's first certificate
  std::string error;     // kErrNoCert or kErrWrongCert when the check failed
};

// Installs the fingerprint check on a client stream; `pin` must outlive the handshake.
void installPinCheck(SSL* ssl, PinCheck& pin);

// Fingerprint of the first certificate the peer presented, or "".
std::string peerFingerprint(SSL* ssl);

}  // namespace core
