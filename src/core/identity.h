#pragma once
// The device identity: an ECDSA P-256 key with a self-signed certificate, kept in
// "identity.pem", recognised by other devices through the certificate's fingerprint.

#include <openssl/evp.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace core {

// Fixed for the protocol: users compare short codes between devices, so every
// device must hash with the same 13-character prefix. Never change it.
inline constexpr char kShortCodePrefix[] = "brisken/code1";
static_assert(sizeof(kShortCodePrefix) - 1 == 13);

struct TlsCert {
  std::vector<std::string> Chain;        // DER certificates, the device's own first
  std::shared_ptr<EVP_PKEY> PrivateKey;  // matches Chain[0]
};

struct Identity {
  TlsCert Cert;
  std::string Fingerprint;  // 64 lowercase hex characters
};

// Loads "identity.pem" in dir, or creates it when it is missing or not a valid identity.
// A damaged one is kept aside ("identity.pem.defekt"), never overwritten, so a user can
// restore it; keptAside then gets its new name. Refuses a folder others could write into,
// and a file it cannot read for another reason.
base::Result<Identity> LoadOrCreateIdentity(const std::string& dir, std::string* keptAside = nullptr);

// SHA-256 of a certificate's DER bytes as 64 lowercase hex characters.
std::string Fingerprint(std::string_view der);

// The eight-digit code people compare, "3FA0-91C2"; shorter inputs come back upper-cased.
std::string ShortCode(std::string_view fingerprint);

base::Result<std::string> newIdentityPEM();
// now + n calendar years (UTC), for the certificate's end of validity.
time_t plusYears(time_t now, int n);
base::Result<Identity> parseIdentity(std::string_view pem);

}  // namespace core
