// Linux trust roots: the first bundle that is there counts, missing places do not.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "base/atomicfile.h"
#include "brand/trustroots.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"
#include "testpki.h"

namespace {

// Lets unique_ptr release a context, so that a failed assertion in a test does not leak it.
struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// Certificates loaded into the context's store now (folders are read only on lookup).
int loadedCerts(SSL_CTX* ctx) {
  // A get0 call lends the list: it stays the store's property and must not be freed here.
  STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx));
  int n = 0;
  for (int i = 0; i < sk_X509_OBJECT_num(objs); ++i)
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objs, i)) == X509_LU_X509) ++n;
  return n;
}

TEST(TrustRoots, FirstBundleThereAndFoldersThere) {
  TempDir dir;
  // The first bundle holds one certificate and the second two, so the count tells which of them
  // was loaded.
  const std::string one = dir / "ca-certificates.crt", two = dir / "ca-bundle.crt";
  ASSERT_TRUE(base::writeFileAtomic(one, makeTestCA("Eins").certPEM, 0644));
  ASSERT_TRUE(base::writeFileAtomic(two, makeTestCA("Zwei").certPEM + makeTestCA("Drei").certPEM, 0644));
  struct Case {
    const char* what;
    std::vector<std::string> bundles, folders;
    bool added;
    int certs;
  };
  // An empty path counts as missing. A folder counts as added although the count stays 0, because
  // its files are not read until a lookup.
  const Case cases[] = {
      {"only missing places", {dir / "nicht-da.pem", ""}, {dir / "nicht-da"}, false, 0},
      {"OpenSSL's place missing, another distribution's there", {dir / "nicht-da.pem", two}, {}, true, 2},
      {"the first bundle there wins", {one, two}, {}, true, 1},
      {"a folder alone", {dir / "nicht-da.pem"}, {dir.path()}, true, 0},
  };
  for (const Case& c : cases) {
    // Certificates pile up in a context's store, so each case needs a new one.
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(brand::addRootsFrom(ctx.get(), c.bundles, c.folders), c.added) << c.what;
    EXPECT_EQ(loadedCerts(ctx.get()), c.certs) << c.what;
  }
}

TEST(TrustRoots, CertFileVariableNamesTheBundle) {
  TempDir dir;
  const std::string file = dir / "roots.pem";
  ASSERT_TRUE(base::writeFileAtomic(file, makeTestCA("Eins").certPEM, 0644));
  ScopedEnv env;
  // A folder set in the caller's environment could otherwise count as a root source and turn the
  // missing-file case into a success.
  env.unset("SSL_CERT_DIR");
  // With the variable naming a missing file, nothing is loaded: the system's usual bundles do not
  // step in.
  for (const auto& [value, added] : {std::pair<std::string, bool>{file, true}, {dir / "nicht-da.pem", false}}) {
    env.set("SSL_CERT_FILE", value);
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    EXPECT_EQ(brand::addSystemRoots(ctx.get()), added) << value;
    EXPECT_EQ(loadedCerts(ctx.get()), added ? 1 : 0) << value;
  }
}

}  // namespace
