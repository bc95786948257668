#pragma once
// Certificates for the local HTTPS test server: a test authority and server
// certificates it signs, made fresh in memory for every test process.

#include <string>
#include <vector>

struct TestCert {
  std::string certPEM;
  std::string keyPEM;
};

// A self-signed certificate authority (ECDSA P-256).
TestCert makeTestCA(const std::string& name = "Tarnwick Test-CA");

// A server certificate signed by ca, valid for the given subject alternative names,
// written as OpenSSL writes them ("IP:127.0.0.1", "DNS:localhost").
TestCert makeServerCert(const TestCert& ca, const std::vector<std::string>& altNames);

// A fresh key pair: the private key PEM and the public key PEM (SubjectPublicKeyInfo).
struct TestKeyPair {
  std::string privatePEM;
  std::string publicPEM;
};
TestKeyPair makeKeyPair(const char* curve = "P-256");

// Base64 of the DER ECDSA signature over SHA-256 of data, as the release tool writes it.
std::string signBase64(const std::string& privatePEM, const std::string& data);
