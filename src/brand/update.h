#pragma once
// The self-updater: a signed release list, the choice of an update, and its
// installation over the running program's file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "brand/edition.h"
#include "brand/httpclient.h"

namespace brand {

// An available release (not the transfer offer of the core room).
struct Offer {
  std::string Version;
  std::string Commit;
  std::string URL;     // the "portable" archive
  std::string Sha256;  // hexadecimal, any case
  int64_t Size = 0;
  std::string Label;  // "version_label", or the version when that is empty

  // What the setting "skip_update" stores: "1.0.5-abcdef1".
  std::string Key() const;
};

// Called while the archive downloads: bytes so far, total bytes (the offer's size).
using Progress = std::function<void(int64_t done, int64_t total)>;

inline constexpr size_t kManifestLimit = 8 * 1024 * 1024;
inline constexpr size_t kSignatureLimit = 4096;
inline constexpr size_t kInstallPiece = 256 * 1024;
inline constexpr uint64_t kProgramFileLimit = 512ull * 1024 * 1024;

// −1, 0 or 1 for dotted version numbers; non-digits around each part are ignored.
int CompareVersions(std::string_view a, std::string_view b);

// Asks the release list whether a newer build of this program is on offer; a packaged
// build never asks.
base::Result<std::optional<Offer>> CheckUpdate(const base::Context& ctx);
base::Result<std::optional<Offer>> checkUpdateWith(const base::Context& ctx, const Edition& edition,
                                                   HttpClient& client);

// The offer for this edition in a release list whose signature was verified.
base::Result<std::optional<Offer>> offerFromList(std::string_view bytes, const Edition& edition);

// Downloads, checks and puts the offer's program file in place of the running one.
base::Status Install(const base::Context& ctx, const Offer& offer, const Progress& progress);
// The same for the program file at programPath.
base::Status installWith(const base::Context& ctx, const Offer& offer, const Progress& progress, HttpClient& client,
                         const std::string& programPath);

// Removes program files that an earlier update moved aside ("<program>.old-<time>").
void CleanupOld();
void cleanupOldAt(const std::string& programPath);

// GET with "Cache-Control: no-cache"; more than limit bytes is an error.
base::Result<std::string> getBytes(const base::Context& ctx, HttpClient& client, const std::string& address,
                                   size_t limit);

// The release list at address, once its signature ("<address>.sig") verified with keyPEM.
base::Result<std::string> getSignedManifest(const base::Context& ctx, HttpClient& client, const std::string& address,
                                            std::string_view keyPEM);

// Whether sig (Base64 of a DER ECDSA signature) signs the SHA-256 of list, checked with the
// built-in manifest key, or with the given PEM public key (which must be ECDSA P-256).
bool VerifyManifest(std::string_view list, std::string_view sig);
bool verifyManifestWith(std::string_view keyPEM, std::string_view list, std::string_view sig);

// Takes this platform's program file out of the archive into a new hidden, executable file
// in folder.
base::Result<std::string> extract(const std::string& archive, const std::string& folder);

// Platform parts (install_linux.cpp, install_windows.cpp).

// True exactly for this platform's program file in an update archive.
bool isBinaryInZip(std::string_view name);
// "linux" or "windows".
std::string_view platformWord();
// Puts the extracted file in place of the program file.
base::Status placeProgram(const std::string& extracted, const std::string& program);

// The Windows way of replacing a running program: move it aside to
// "<program>.old-<now>", move the new file onto its name, and move it back when that fails.
base::Status renameAside(const std::string& extracted, const std::string& program, int64_t now);

}  // namespace brand
