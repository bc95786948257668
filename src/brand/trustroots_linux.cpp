#include "brand/trustroots.h"

namespace brand {

bool addSystemRoots(SSL_CTX* ctx) { return SSL_CTX_set_default_verify_paths(ctx) == 1; }

}  // namespace brand
