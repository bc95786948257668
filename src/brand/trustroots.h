#pragma once
// The certificate authorities the system trusts, for the update and theme client.
// trustroots_linux.cpp: OpenSSL's default folders (the distribution's bundle);
// trustroots_windows.cpp: the ROOT store, which OpenSSL cannot read by itself.

#include <openssl/ssl.h>

namespace brand {

// Adds them to ctx's store; false when none could be added.
bool addSystemRoots(SSL_CTX* ctx);

}  // namespace brand
