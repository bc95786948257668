// Checks a signed release list the way the program does before it trusts it: the
// signature with the manifest key built into this build (or the public key PEM given
// with --key), then the entry the updater would take. Prints that entry's "portable"
// record as "version url sha256 size" for tools/release.sh to compare.
//
//   check_release [--key PUB.pem] latest.json      (reads latest.json.sig beside it)

#include <cstdio>
#include <string>

#include "base/file.h"
#include "brand/edition.h"
#include "brand/update.h"

int main(int argc, char** argv) {
  std::string key = brand::BuildEdition().ManifestKey;
  int i = 1;
  if (argc == 4 && std::string(argv[1]) == "--key") {
    auto pem = base::readFile(argv[2]);
    if (!pem) {
      std::fprintf(stderr, "check_release: %s: %s\n", argv[2], pem.error().text().c_str());
      return 2;
    }
    key = *pem;
    i = 3;
  } else if (argc != 2) {
    std::fprintf(stderr, "usage: check_release [--key PUB.pem] latest.json\n");
    return 2;
  }
  const std::string path = argv[i];
  auto list = base::readFile(path);
  auto sig = base::readFile(path + ".sig");
  if (!list || !sig) {
    std::fprintf(stderr, "check_release: %s or its .sig cannot be read\n", path.c_str());
    return 2;
  }
  if (!brand::verifyManifestWith(key, *list, *sig)) {
    std::fprintf(stderr, "check_release: the signature does not verify with %s\n",
                 i == 3 ? argv[2] : "the manifest key built into this build");
    return 1;
  }
  // Any older build is offered the release: take the offer as the updater reads it.
  brand::Edition older;
  older.Version = "0";
  auto offer = brand::offerFromList(*list, older);
  if (!offer) {
    std::fprintf(stderr, "check_release: %s\n", offer.error().text().c_str());
    return 1;
  }
  if (!*offer) {
    std::fprintf(stderr, "check_release: the list offers no Tarnwick release with an https:// portable archive\n");
    return 1;
  }
  const brand::Offer& o = **offer;
  std::printf("%s %s %s %lld\n", o.Version.c_str(), o.URL.c_str(), o.Sha256.c_str(), static_cast<long long>(o.Size));
  return 0;
}
