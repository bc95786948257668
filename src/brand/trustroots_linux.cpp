// Linux: the distribution's trust roots. OpenSSL looks only in the folder it was built
// for (Debian's: /usr/lib/ssl), which other distributions do not have, and it reports
// success even where nothing is: so the portable program looks in the usual places of
// the others too, and says false when it found none.

#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>

#include "brand/trustroots.h"

namespace brand {

namespace {

bool isFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool isDir(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

bool addRootsFrom(SSL_CTX* ctx, const std::vector<std::string>& bundles, const std::vector<std::string>& folders) {
  bool added = false;
  // One bundle is enough: they hold the same roots, and each costs time to read.
  for (const std::string& file : bundles) {
    if (isFile(file) && SSL_CTX_load_verify_locations(ctx, file.c_str(), nullptr) == 1) {
      added = true;
      break;
    }
  }
  // Folders of hashed names are read only when a certificate is looked up.
  for (const std::string& dir : folders) {
    if (isDir(dir) && SSL_CTX_load_verify_locations(ctx, nullptr, dir.c_str()) == 1) added = true;
  }
  return added;
}

bool addSystemRoots(SSL_CTX* ctx) {
  // SSL_CERT_FILE and SSL_CERT_DIR name them exactly, as for every OpenSSL program.
  const char* file = std::getenv(X509_get_default_cert_file_env());
  const char* dir = std::getenv(X509_get_default_cert_dir_env());
  if ((file != nullptr && *file != '\0') || (dir != nullptr && *dir != '\0')) {
    return addRootsFrom(ctx, {file ? file : ""}, {dir ? dir : ""});
  }
  return addRootsFrom(ctx,
                      {
                          X509_get_default_cert_file(),
                          "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
                          "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
                          "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL, CentOS
                          "/etc/ssl/ca-bundle.pem",                             // openSUSE
                          "/etc/ssl/cert.pem",                                  // Alpine, Void
                      },
                      {X509_get_default_cert_dir(), "/etc/ssl/certs", "/etc/pki/tls/certs"});
}

}  // namespace brand
