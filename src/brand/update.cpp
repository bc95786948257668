/*
 * Decides whether a newer build is on offer, going by a signed JSON release list. checkUpdateWith
 * fetches the list and its signature and hands the bytes to offerFromList once they have verified;
 * that decodes them, picks one program entry and compares its version and commit with the running
 * edition. An empty optional means there is nothing to offer, while an error means the list could
 * not be fetched, verified or decoded. No state is kept between calls: edition and HTTP client are
 * passed in, and CheckUpdate supplies the built-in ones.
 */
#include "brand/update.h"
#include "base/jsonread.h"

#include <fmt/format.h>
#include <boost/json.hpp>

#include <charconv>
#include <map>
#include <vector>

namespace brand {

namespace json = boost::json;

// substr stops at the end of the text, so a commit shorter than seven characters is used whole.
std::string Offer::Key() const { return Version + "-" + Commit.substr(0, 7); }

namespace {

// Empty parts are kept: "1..2" gives three parts and an empty text gives one. The views point into
// s, which must outlive them.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  for (;;) {
    size_t j = s.find('.', i);
    if (j == std::string_view::npos) {
      parts.push_back(s.substr(i));
      return parts;
    }
    parts.push_back(s.substr(i, j - i));
    i = j + 1;
  }
}

// Strips non-digits from both ends, so "v1" gives 1 and "5-beta" gives 5. What remains must be
// digits throughout: "3-rc2" stops at the dash and counts as 0, as do an empty part and a number
// too large for int64_t.
int64_t versionNumber(std::string_view part) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!part.empty() && !digit(part.front())) part.remove_prefix(1);
  while (!part.empty() && !digit(part.back())) part.remove_suffix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return n;
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  const auto pa = splitDots(a);
  const auto pb = splitDots(b);
  // Runs to the end of the longer version and takes missing parts as 0, so "1.2" equals "1.2.0".
  // Parts compare as numbers: "1.10" is above "1.9".
  for (size_t i = 0; i < pa.size() || i < pb.size(); ++i) {
    const int64_t x = i < pa.size() ? versionNumber(pa[i]) : 0;
    const int64_t y = i < pb.size() ? versionNumber(pb[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

base::Result<std::string> getBytes(const base::Context& ctx, HttpClient& client, const std::string& address,
                                   size_t limit) {
  auto res = client.Get(ctx, address, {{"Cache-Control", "no-cache"}});
  if (!res) return base::fail(res.error());
  if ((*res)->Status() != 200) return base::fail(fmt::format("{}: {}", address, (*res)->StatusText()));
  // One byte more than allowed is requested, so a body of exactly limit bytes passes and a longer
  // one is noticed without being read whole.
  auto body = (*res)->ReadAtMost(limit + 1);
  if (!body) return base::fail(body.error());
  if (body->size() > limit) return base::fail(fmt::format("{}: zu groß", address));
  return body;
}

base::Result<std::string> getSignedManifest(const base::Context& ctx, HttpClient& client, const std::string& address,
                                            std::string_view keyPEM) {
  auto list = getBytes(ctx, client, address, kManifestLimit);
  if (!list) return list;
  auto sig = getBytes(ctx, client, address + ".sig", kSignatureLimit);
  // A signature that cannot be fetched is refused with the same message as a wrong one. The check
  // covers the raw bytes, before anything parses them.
  if (!sig || !verifyManifestWith(keyPEM, *list, *sig)) {
    return base::fail("Die Update-Liste ist nicht gültig signiert – Update abgelehnt");
  }
  return list;
}

namespace {

struct FileRecord {
  std::string url, sha256;
  int64_t size = 0;
};

struct ProgramEntry {
  std::string name, version, commit, label;
  std::map<std::string, FileRecord, std::less<>> files;
};

base::Result<std::vector<ProgramEntry>> decodeList(std::string_view bytes) {
  json::error_code ec;
  json::value v = json::parse(bytes, ec);
  if (ec) return base::fail(fmt::format("Update-Liste: ungültiges JSON ({})", ec.message()));
  const auto shape = [] { return base::fail("Update-Liste: unerwarteter Aufbau"); };
  std::vector<ProgramEntry> out;
  // A null document, or one without "programs", is an empty list and not an error; a value of the
  // wrong type rejects the whole list.
  if (v.is_null()) return out;
  if (!v.is_object()) return shape();
  const json::value* programs = base::field(v.get_object(), "programs");
  if (!programs) return out;
  if (!programs->is_array()) return shape();
  for (const json::value& e : programs->get_array()) {
    ProgramEntry p;
    if (e.is_null()) {
      out.push_back(p);
      continue;
    }
    if (!e.is_object()) return shape();
    const json::object& o = e.get_object();
    const json::object* files = nullptr;
    if (!base::readString(o, "name", p.name) || !base::readString(o, "version", p.version) ||
        !base::readString(o, "commit", p.commit) || !base::readString(o, "version_label", p.label) ||
        !base::readObject(o, "files", files)) {
      return shape();
    }
    if (files) {
      for (const auto& kv : *files) {
        FileRecord f;
        // A null record keeps its empty url, which offerFromList turns down because it lacks the
        // https prefix.
        if (!kv.value().is_null()) {
          if (!kv.value().is_object()) return shape();
          const json::object& r = kv.value().get_object();
          if (!base::readString(r, "url", f.url) || !base::readString(r, "sha256", f.sha256) ||
              !base::readInt64(r, "size", f.size)) {
            return shape();
          }
        }
        p.files[std::string(kv.key())] = std::move(f);
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

base::Result<std::optional<Offer>> checkUpdateWith(const base::Context& ctx, const Edition& edition,
                                                   HttpClient& client) {
  // A packaged program is updated by its package manager; replacing its file would fight it.
  if (edition.Packaged) return std::optional<Offer>();
  auto bytes = getSignedManifest(ctx, client, edition.ReleaseList(), edition.ManifestKey);
  if (!bytes) return base::fail(bytes.error());
  return offerFromList(*bytes, edition);
}

base::Result<std::optional<Offer>> offerFromList(std::string_view bytes, const Edition& edition) {
  auto list = decodeList(bytes);
  if (!list) return base::fail(list.error());

  // The first "Tarnwick" entry, else the first under the earlier name; only that one counts.
  const ProgramEntry* entry = nullptr;
  for (const char* name : {"Tarnwick", "Brisken"}) {
    for (const auto& p : *list) {
      if (p.name == name) {
        entry = &p;
        break;
      }
    }
    if (entry) break;
  }
  if (!entry) return std::optional<Offer>();
  auto portable = entry->files.find("portable");
  // Without a portable archive at an https address there is no offer, and no error either.
  if (portable == entry->files.end() || !portable->second.url.starts_with("https://")) {
    return std::optional<Offer>();
  }
  // With edition 1.0.5, an entry 1.0.4 gives -1 and no offer, while 1.0.6 gives 1 and is offered
  // whatever its commit.
  const int cmp = CompareVersions(entry->version, edition.Version);
  if (cmp < 0) return std::optional<Offer>();
  // The same version counts only as a rebuild: another commit than this build's own.
  if (cmp == 0 && (edition.Commit.empty() || edition.Commit == entry->commit)) return std::optional<Offer>();

  Offer o;
  o.Version = entry->version;
  o.Commit = entry->commit;
  o.URL = portable->second.url;
  o.Sha256 = portable->second.sha256;
  o.Size = portable->second.size;
  o.Label = entry->label.empty() ? entry->version : entry->label;
  return std::optional<Offer>(std::move(o));
}

base::Result<std::optional<Offer>> CheckUpdate(const base::Context& ctx) {
  HttpOptions options;
  options.Timeout = std::chrono::seconds(30);
  HttpClient client(options);
  return checkUpdateWith(ctx, BuildEdition(), client);
}

}  // namespace brand
