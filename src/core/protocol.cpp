/*
 * Offers and replies are turned into JSON and back here, and an offer is judged before anyone is
 * asked about it. An offer's text comes from encodeOffer on the sending side; the receiving side
 * puts it through decodeOffer, which checks types only, then checkOffer, which judges the values,
 * then makeFoldersSafe, which rewrites the folder paths. The answer travels back through
 * encodeReply and decodeReply. Decoding an offer is strict and fails as a whole, while decoding a
 * reply falls back to empty fields. The functions share no state, so the order of these steps is
 * up to their callers.
 */
#include "core/protocol.h"

#include <algorithm>
#include <boost/json.hpp>
#include <map>
#include <ostream>
#include <set>

#include "base/jsonread.h"
#include "base/random.h"
#include "base/utf8.h"
#include "core/identity.h"
#include "core/safename.h"

namespace core {

namespace json = boost::json;

namespace {

std::string validUtf8(std::string_view s) { return base::encodeUtf8(base::decodeUtf8(s)); }

// Reads the first JSON value of text, ignoring what follows. Invalid UTF-8 is let
// through here and repaired field by field, so one odd byte in a file name does not
// refuse a whole offer.
std::optional<json::value> parseFirst(std::string_view text) {
  json::parse_options opts;
  opts.allow_invalid_utf8 = true;
  json::stream_parser p(json::storage_ptr(), opts);
  json::error_code ec;
  // write_some stops at the end of the first complete value and leaves the rest unread; write
  // would report trailing text as an error.
  p.write_some(text.data(), text.size(), ec);
  if (ec) return std::nullopt;
  // A bare number such as 12 is not done yet, since more digits could follow; finish ends it. For
  // text cut off in the middle of a value, finish sets the error instead.
  if (!p.done()) {
    p.finish(ec);
    if (ec || !p.done()) return std::nullopt;
  }
  return p.release();
}

// Stops at the first field that cannot be read and may leave d partly filled; decodeOffer then
// drops the whole offer, so the half-read device is never seen.
bool readDevice(const json::object& o, Device& d) {
  return base::readString(o, "name", d.Name) && base::readString(o, "os", d.OS) && base::readString(o, "dev", d.Dev) &&
         base::readString(o, "ver", d.Version);
}

}  // namespace

std::string Offer::Code() const { return ShortCode(Fingerprint); }

int64_t Offer::TotalSize() const { return totalSize(Files); }

bool Offer::HasFolders() const {
  return !Dirs.empty() || std::any_of(Files.begin(), Files.end(), [](const FileInfo& f) { return !f.Dir.empty(); });
}

std::vector<std::string> topFolders(const std::vector<FileInfo>& files, const std::vector<std::string>& dirs) {
  std::vector<std::string> tops;
  // The views point into the callers' strings, which outlive this call; tops holds copies.
  std::set<std::string_view> seen;
  auto add = [&](std::string_view dir) {
    if (dir.empty()) return;
    // "a/b/c" gives "a". Without a slash find returns npos, and substr then takes the whole path.
    const std::string_view top = dir.substr(0, dir.find('/'));
    if (seen.insert(top).second) tops.emplace_back(top);
  };
  for (const auto& f : files) add(f.Dir);
  for (const auto& d : dirs) add(d);
  return tops;
}

int64_t totalSize(const std::vector<FileInfo>& files) {
  int64_t total = 0;
  for (const auto& f : files) {
    // The sign is tested first because INT64_MAX - f.Size would itself overflow for a negative
    // size. With total 10 and a size of INT64_MAX - 5, 10 > 5 holds and the sum stays at
    // INT64_MAX.
    if (f.Size > 0 && total > INT64_MAX - f.Size) return INT64_MAX;
    total += f.Size;
  }
  return total;
}

std::string encodeOffer(const Offer& o) {
  json::object from;
  from["name"] = validUtf8(o.From.Name);
  from["os"] = validUtf8(o.From.OS);
  from["dev"] = validUtf8(o.From.Dev);
  from["ver"] = validUtf8(o.From.Version);
  json::array files;
  for (const auto& f : o.Files) {
    json::object fi;
    fi["id"] = f.ID;
    fi["name"] = validUtf8(f.Name);  // local names are bytes; the wire wants UTF-8
    fi["size"] = f.Size;
    // Without any "dir" or "dirs" key the receiver's HasFolders is false, and checkOffer holds the
    // offer to the smaller kMaxFiles.
    if (!f.Dir.empty()) fi["dir"] = validUtf8(f.Dir);
    if (!f.Key.empty()) fi["key"] = f.Key;
    files.push_back(std::move(fi));
  }
  json::object obj;
  obj["from"] = std::move(from);
  obj["files"] = std::move(files);
  if (!o.Text.empty()) obj["text"] = validUtf8(o.Text);
  if (!o.Dirs.empty()) {
    json::array dirs;
    for (const auto& d : o.Dirs) dirs.emplace_back(validUtf8(d));
    obj["dirs"] = std::move(dirs);
  }
  if (o.Resume) obj["resume"] = true;
  if (o.DigestLast) obj["digestLast"] = true;
  return json::serialize(obj);
}

base::Result<Offer> decodeOffer(std::string_view text) {
  auto v = parseFirst(text);
  if (!v || !v->is_object()) return base::fail("ungültiges Angebot");
  const json::object& o = v->get_object();
  Offer offer;
  // ok runs through all the sections below: once it is false the later ones are skipped and the
  // offer fails at the end. A null "from", "files" or "dirs" counts as absent.
  bool ok = base::readString(o, "text", offer.Text) && base::readBool(o, "resume", offer.Resume) &&
            base::readBool(o, "digestLast", offer.DigestLast);
  if (const json::value* from = o.if_contains("from"); ok && from != nullptr && !from->is_null()) {
    ok = from->is_object() && readDevice(from->get_object(), offer.From);
  }
  if (const json::value* files = o.if_contains("files"); ok && files != nullptr && !files->is_null()) {
    ok = files->is_array();
    if (ok) {
      for (const auto& f : files->get_array()) {
        FileInfo fi;
        ok = f.is_object() && base::readString(f.get_object(), "id", fi.ID) &&
             base::readString(f.get_object(), "name", fi.Name) && base::readInt64(f.get_object(), "size", fi.Size) &&
             base::readString(f.get_object(), "dir", fi.Dir);
        // An unreadable id, name, size or dir refuses the whole offer. The key is read only after
        // this check and its result is dropped, so an unreadable key does not.
        if (!ok) break;
        (void)base::readString(f.get_object(), "key", fi.Key);  // only an object has one
        offer.Files.push_back(std::move(fi));
      }
    }
  }
  if (const json::value* dirs = o.if_contains("dirs"); ok && dirs != nullptr && !dirs->is_null()) {
    ok = dirs->is_array();
    for (size_t i = 0; ok && i < dirs->get_array().size(); ++i) {
      const json::value& d = dirs->get_array()[i];
      ok = d.is_string();
      // These strings come straight from the parser, which lets invalid UTF-8 through, so they are
      // repaired here.
      if (ok) offer.Dirs.push_back(validUtf8(std::string_view(d.get_string())));
    }
  }
  if (!ok) return base::fail("ungültiges Angebot");
  return offer;
}

std::string encodeReply(const offerReply& r) {
  json::object obj;
  // Empty members are left out, and decodeReply reads a missing key as empty, so a plain refusal
  // is just {"error": ...}.
  if (!r.Session.empty()) obj["session"] = r.Session;
  if (!r.Accept.empty()) {
    json::array a;
    for (const auto& id : r.Accept) a.emplace_back(id);
    obj["accept"] = std::move(a);
  }
  if (!r.Error.empty()) obj["error"] = r.Error;
  if (!r.Have.empty()) {
    json::array a;
    for (const auto& h : r.Have) {
      json::object e{{"id", h.ID}, {"bytes", h.Bytes}};
      if (!h.Sha256.empty()) e["sha256"] = h.Sha256;
      a.emplace_back(std::move(e));
    }
    obj["have"] = std::move(a);
  }
  return json::serialize(obj);
}

offerReply decodeReply(std::string_view text) {
  offerReply r;
  auto v = parseFirst(text);
  if (!v || !v->is_object()) return r;
  const json::object& o = v->get_object();
  // Filled in place of r, so that a wrongly typed session, error or accept list gives an entirely
  // empty reply rather than a half-read one.
  offerReply tmp;
  bool ok = base::readString(o, "session", tmp.Session) && base::readString(o, "error", tmp.Error);
  if (const json::value* a = o.if_contains("accept"); ok && a != nullptr && !a->is_null()) {
    ok = a->is_array();
    for (size_t i = 0; ok && i < a->get_array().size(); ++i) {
      const json::value& id = a->get_array()[i];
      ok = id.is_string();
      if (ok) tmp.Accept.emplace_back(id.get_string());
    }
  }
  // What a file's entry cannot say is left out: that file then goes whole.
  if (const json::value* a = o.if_contains("have"); ok && a != nullptr && a->is_array()) {
    for (const auto& e : a->get_array()) {
      Have h;
      // Each entry is judged alone and never touches ok. Zero bytes would leave nothing to resume;
      // a digest is either absent or 64 characters, the hex form of 32 bytes.
      if (e.is_object() && base::readString(e.get_object(), "id", h.ID) &&
          base::readInt64(e.get_object(), "bytes", h.Bytes) && base::readString(e.get_object(), "sha256", h.Sha256) &&
          !h.ID.empty() && h.Bytes > 0 && (h.Sha256.empty() || h.Sha256.size() == 64)) {
        tmp.Have.push_back(std::move(h));
      }
    }
  }
  return ok ? tmp : r;
}

std::string baseURL(std::string_view host, int port) {
  std::string url = "https://";
  if (host.find(':') != std::string_view::npos) {
    url += "[";
    url += host;
    url += "]";
  } else {
    url += host;
  }
  url += ":" + std::to_string(port) + "/brisken/v1/";
  return url;
}

std::string randomID() { return base::randomHex(16); }

// Members are initialised in the order the struct declares them. Total sums the member Files, not
// the moved-from parameter, so Files must stay declared before Total.
Transfer::Transfer(bool incoming, std::string peer, std::vector<FileInfo> files, std::string text)
    : ID(randomID()),
      Incoming(incoming),
      Peer(std::move(peer)),
      Files(std::move(files)),
      Text(std::move(text)),
      Total(totalSize(Files)),
      Started(Clock::now()) {}

std::optional<Refusal> checkOffer(const Offer& offer, bool hidden, bool trusted) {
  // 2001 files on their own are refused, but pass this limit as soon as one of them has a folder
  // or an empty folder is listed.
  const size_t maxFiles = offer.HasFolders() ? kMaxFolderFiles : kMaxFiles;
  if (offer.Files.size() > maxFiles || offer.Dirs.size() > kMaxFolderFiles || offer.Text.size() > kMaxText ||
      (offer.Files.empty() && offer.Dirs.empty() && base::trimSpace(offer.Text).empty())) {
    return Refusal{400, "ungültiges Angebot"};
  }
  std::set<std::string_view> ids;
  // IDs must be unique within the offer, and a size of 0 is allowed. The set holds views into
  // offer, which stays unchanged here.
  for (const auto& f : offer.Files) {
    if (f.ID.empty() || f.ID.size() > kMaxFileID || !ids.insert(f.ID).second || f.Size < 0 ||
        f.Key.size() > kMaxFileID) {
      return Refusal{400, "ungültige Datei im Angebot"};
    }
  }
  // Files of one folder share its path: each path is judged once, and its safe length kept.
  std::map<std::string_view, std::pair<std::string, size_t>> judged;
  auto judge = [&](std::string_view dir, std::string_view name) -> std::optional<Refusal> {
    if (dir.empty()) return std::nullopt;
    auto it = judged.find(dir);
    if (it == judged.end()) {
      auto safe = SafeDir(dir);
      if (!safe) return Refusal{400, safe.error().text()};
      const size_t units = pathUnits(*safe);
      it = judged.emplace(dir, std::pair{std::move(*safe), units}).first;
    }
    // The 1 is the slash between them: a folder of 3 units and a name of 5 count as 9. Empty
    // folders pass no name, so only SafeDir judges them.
    if (!name.empty() && it->second.second + 1 + pathUnits(name) > kMaxRelativePath) {
      return Refusal{400, "Pfad im Angebot ist zu lang (höchstens " + std::to_string(kMaxRelativePath) +
                              " Zeichen): „" + it->second.first + "/" + std::string(name) + "“"};
    }
    return std::nullopt;
  };
  for (const auto& f : offer.Files) {
    if (auto r = judge(f.Dir, f.Name)) return r;
  }
  for (const auto& d : offer.Dirs) {
    if (auto r = judge(d, "")) return r;
  }
  // Comes last, so a malformed offer gets its 400 even from a hidden device, and the 403 goes only
  // to well-formed offers from untrusted senders.
  if (hidden && !trusted) return Refusal{403, "Das Gerät nimmt gerade nichts an."};
  return std::nullopt;
}

void makeFoldersSafe(Offer& offer) {
  // The keys are copies, not views as in checkOffer, because fix overwrites the very strings that
  // views would point into.
  std::map<std::string, std::string> safe;  // many files share a path
  auto fix = [&](std::string& dir) {
    if (dir.empty()) return;
    auto [it, fresh] = safe.try_emplace(dir);
    // try_emplace reports whether the path is new, so SafeDir runs once per distinct path. The
    // fallback name stands in for a path SafeDir rejects, which checkOffer has already refused.
    if (fresh) it->second = SafeDir(dir).value_or("Ordner");
    dir = it->second;
  };
  for (auto& f : offer.Files) fix(f.Dir);
  for (auto& d : offer.Dirs) fix(d);
}

const char* text(State s) {
  switch (s) {
    case State::Waiting:
      return "wartet";
    case State::Running:
      return "läuft";
    case State::Done:
      return "fertig";
    case State::Declined:
      return "abgelehnt";
    case State::Cancelled:
      return "abgebrochen";
    case State::Failed:
      return "fehler";
  }
  // Reached only by a value outside the six states; the switch has no default, so compilers that
  // warn about unhandled enumerators can point out a newly added state.
  return "fehler";
}

std::ostream& operator<<(std::ostream& os, State s) { return os << text(s); }

}  // namespace core
