// The only file of this room that sees the generated build settings, so that a build
// of another edition differs in this file and the built-in files alone.
#include "brand/edition.h"

#include "base/buildinfo.h"
#include "brand/embedded.h"

namespace brand {

bool Edition::CompanyActive() const { return !CompanyID.empty() && CompanyServer.starts_with("https://"); }

std::string Edition::ReleaseList() const {
  if (CompanyActive()) return CompanyServer + "download/latest.json";
  return ReleaseListURL;
}

const Edition& BuildEdition() {
  static const Edition e{
      .Version = std::string(base::build::Version),
      .Commit = std::string(base::build::Commit),
      .CompanyID = std::string(base::build::CompanyID),
      .CompanyServer = std::string(base::build::CompanyServer),
      .ReleaseListURL = std::string(base::build::ReleaseListURL),
      .ManifestKey = std::string(base::build::ManifestKey),
      .Packaged = base::build::Packaged,
      .BuiltinPack = embeddedFile("company/theme.zip"),
  };
  return e;
}

std::optional<std::string_view> embeddedFile(std::string_view name) {
  for (const auto& f : embeddedFiles()) {
    if (f.Name == name) return f.Data;
  }
  return std::nullopt;
}

}  // namespace brand
