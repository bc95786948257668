#pragma once
// The build settings as this room uses them: the ordinary or the company edition,
// the release list and the key that verifies it.

#include <optional>
#include <string>
#include <string_view>

namespace brand {

struct Edition {
  std::string Version;                          // program version, "1.0.4"
  std::string Commit;                           // source revision of the build; may be empty
  std::string CompanyID;                        // empty in the ordinary edition
  std::string CompanyServer;                    // base address ending in a slash; empty in the ordinary edition
  std::string ReleaseListURL;                   // default release list address
  std::string ManifestKey;                      // PEM public key that verifies the release list
  bool Packaged = false;                        // a distribution package: its package manager updates the program
  std::optional<std::string_view> BuiltinPack;  // "company/theme.zip" of the built-in files

  // The company edition is active only with an identifier and an "https://" server.
  bool CompanyActive() const;
  // The release list address this build checks.
  std::string ReleaseList() const;
};

// The settings this program was built with.
const Edition& BuildEdition();

}  // namespace brand
