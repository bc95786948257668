#pragma once
// Pieces of the Linux pickers, exposed so that tests can reach them.

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace pick {

// Output of a dialog program as paths: fails with "abgebrochen" when the program could
// not run, failed, or printed nothing but white space; otherwise the trimmed, non-empty
// lines of its standard output.
base::Result<std::vector<std::string>> lines(const base::Result<std::string>& output);

// The portal's request token for the given local time of day:
// "tarnwick" HH MM SS and six digits of microseconds.
std::string requestToken(int hour, int minute, int second, int microsecond);
// The token for now, in local time.
std::string requestToken(std::chrono::system_clock::time_point now);

// Where the portal will put its request object for a caller with this unique bus name.
std::string requestPath(const std::string& uniqueName, const std::string& token);

// The match rule for the Response signal of a request object.
std::string responseRule(const std::string& requestPath);

// What the portal's Response signal says: its code (0 for a choice) and the chosen URIs.
struct PortalResponse {
  uint32_t code = 0;
  std::vector<std::string> uris;
};

// The response code and URIs of a Response signal, or nothing when its body has fewer
// than two values or cannot be read.
std::optional<PortalResponse> readResponse(sd_bus_message* m);

// The paths of the "file" URIs, percent-decoded and cleaned; other URIs are skipped.
std::vector<std::string> filePaths(const std::vector<std::string>& uris);

// Asks the desktop portal's file chooser on an open bus connection that nobody else
// uses meanwhile. Paths, or errCancelled(), or errNoDialog() when the portal could
// not be used. Waits as long as the dialog is open.
base::Result<std::vector<std::string>> portal(sd_bus* bus, const std::string& title, bool folder);

// The same on a fresh connection to the user's session bus.
base::Result<std::vector<std::string>> portal(const std::string& title, bool folder);

}  // namespace pick
