#pragma once
// The records and rules of the transfer protocol shared by the receiving and the
// sending side: JSON messages, URLs, limits and the transfer states.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/discovery.h"

namespace core {

// The protocol tag of the info reply and of every discovery datagram.
inline constexpr const char* kProto = kDiscoveryProto;

// Size limits of the protocol.
// An offer with folders (a "dir" or "dirs" key) may list up to kMaxFolderFiles files and
// as many empty folders; one without, as older devices take it, up to kMaxFiles.
inline constexpr size_t kMaxOfferBody = 16 * 1024 * 1024;
inline constexpr size_t kMaxFiles = 2000;
inline constexpr size_t kMaxFolderFiles = 100000;
inline constexpr size_t kMaxText = 1024 * 1024;
inline constexpr size_t kMaxFileID = 64;
inline constexpr size_t kMaxOfferReply = 1024 * 1024;
inline constexpr size_t kMaxSmallReply = 64 * 1024;  // info reply, upload error reply

// The request paths, shared by the server's routes and the client.
inline constexpr char kInfoPath[] = "/brisken/v1/info";
inline constexpr char kOfferPath[] = "/brisken/v1/offer";
inline constexpr char kFilePath[] = "/brisken/v1/file";
inline constexpr char kCancelPath[] = "/brisken/v1/cancel";

// The six transfer states.
enum class State { Waiting, Running, Done, Declined, Cancelled, Failed };
// The word the transfers list shows: "wartet", "läuft", "fertig", "abgelehnt",
// "abgebrochen", "fehler".
const char* text(State s);
// The word, so that test failures and logs read as the screen does.
std::ostream& operator<<(std::ostream& os, State s);

struct Device {
  std::string Name, OS, Dev, Version;
  bool operator==(const Device&) const = default;
};

struct FileInfo {
  std::string ID;
  std::string Name;
  int64_t Size = 0;
  // The file's folder relative to what the sender chose, '/'-separated; empty for a
  // file chosen on its own. Sent as "dir" only when set.
  std::string Dir = {};
  // The sender's identification of its file (JSON "key", omitted when empty): what a
  // kept part is bound to.
  std::string Key = {};
  bool operator==(const FileInfo&) const = default;
};

struct Offer {
  Device From;
  std::vector<FileInfo> Files;
  std::string Text;
  // Folders (relative, '/'-separated) to create even when no file lands in them.
  std::vector<std::string> Dirs;
  bool Resume = false;  // the sender can go on from kept parts (JSON "resume": true)
  // It can also send a resumed file's SHA-256 after its bytes, so that nobody has to read
  // the kept prefix before the rest goes (JSON "digestLast": true).
  bool DigestLast = false;
  std::string Fingerprint;  // filled in by the receiver, never sent
  std::string Addr;         // filled in by the receiver, never sent
  int64_t Kept = 0;         // filled in by the receiver, never sent: bytes it has already

  std::string Code() const;
  int64_t TotalSize() const;
  // Whether it carries folder structure.
  bool HasFolders() const;
};

// The distinct first segments of the files' and empty folders' paths, in their order:
// the top folders of a transfer.
std::vector<std::string> topFolders(const std::vector<FileInfo>& files, const std::vector<std::string>& dirs);

// The sum of the sizes; sizes from a peer saturate instead of overflowing.
int64_t totalSize(const std::vector<FileInfo>& files);

// A file of which the receiver has the first Bytes already, with their SHA-256; without
// one (only to a sender that said digestLast) the rest goes with the whole file's last.
struct Have {
  std::string ID;
  int64_t Bytes = 0;
  std::string Sha256;
  bool operator==(const Have&) const = default;
};

struct offerReply {
  std::string Session;
  std::vector<std::string> Accept;
  std::string Error;
  std::vector<core::Have> Have = {};  // only to a sender that can resume
};

std::string encodeOffer(const Offer& o);
// Decodes the first JSON value of text; what follows it is ignored. Fails on
// anything that is not an offer object of the right types.
base::Result<Offer> decodeOffer(std::string_view text);

std::string encodeReply(const offerReply& r);
// Tolerant: whatever cannot be read stays empty.
offerReply decodeReply(std::string_view text);

// Why an offer is refused before the user is asked: the HTTP status and the reply's text.
struct Refusal {
  int status = 0;
  std::string text;
  bool operator==(const Refusal&) const = default;
};

// The rules an offer (as read, names made safe) must meet before anyone is asked,
// given whether this device is hidden and whether the sender is trusted. Nothing
// when it may go on.
std::optional<Refusal> checkOffer(const Offer& offer, bool hidden, bool trusted);

// Replaces every folder path of an offer that checkOffer let through by its safe form.
void makeFoldersSafe(Offer& offer);

// "https://host:port/brisken/v1/" with IPv6 literals in brackets.
std::string baseURL(std::string_view host, int port);

// One transfer as the transfers list shows it.
struct Transfer {
  using Clock = std::chrono::system_clock;

  Transfer() = default;
  // A new record with a fresh ID, "wartet", started now.
  Transfer(bool incoming, std::string peer, std::vector<FileInfo> files, std::string text);

  std::string ID;
  bool Incoming = false;
  std::string Peer;
  std::vector<FileInfo> Files;
  std::string Text;
  int64_t Total = 0;
  int64_t Done = 0;
  int64_t Resumed = 0;  // bytes of Done that were already there from a broken transfer
  std::string Current;
  core::State State = core::State::Waiting;
  std::string Error;
  std::vector<std::string> Saved;
  // Receiving: the new top folders made for it (full paths); sending: the top folder names.
  std::vector<std::string> Folders;
  Clock::time_point Started{};
  // When it began to run, after the receiver's decision: bytes move from then on.
  Clock::time_point Began{};
  Clock::time_point Finished{};

  bool Active() const { return State == core::State::Waiting || State == core::State::Running; }
};

// 32 lowercase hex characters from 16 strong random bytes.
std::string randomID();

}  // namespace core
