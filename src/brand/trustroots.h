#pragma once
// The certificate authorities the system trusts, for the update and theme client.
// trustroots_linux.cpp: the bundle and folders of the usual distributions;
// trustroots_windows.cpp: the ROOT store, which OpenSSL cannot read by itself.

#include <openssl/ssl.h>

#include <string>
#include <vector>

namespace brand {

// Adds them to ctx's store; false when none could be added.
bool addSystemRoots(SSL_CTX* ctx);

// Linux: the first of the bundles that is there, and every folder that is there; false
// when none is.
bool addRootsFrom(SSL_CTX* ctx, const std::vector<std::string>& bundles, const std::vector<std::string>& folders);

}  // namespace brand
