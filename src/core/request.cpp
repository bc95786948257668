/*
 * Stream-independent helpers for requests: query lookup, the transfer-coding check, the cap on
 * large offers and the decoding of an offer. While readOffer collects a body it takes a
 * LargeOfferPlace once the size calls for one, then hands the text to offerFromBody. The atomic
 * count of places is the only state requests share here.
 */
#include "core/request.h"

#include <atomic>

#include <boost/url.hpp>

#include "core/discovery.h"
#include "core/safename.h"

namespace core {

std::string queryValue(std::string_view target, std::string_view key) {
  auto u = boost::urls::parse_origin_form(target);
  if (!u) return "";
  // The option decodes "+" as a space.
  for (auto p : u->params(boost::urls::encoding_opts(true))) {
    if (p.key == key) return p.has_value ? std::string(p.value) : "";
  }
  return "";
}

bool transferCodingServed(const boost::beast::http::fields& h) {
  int count = 0;
  const auto [first, last] = h.equal_range(boost::beast::http::field::transfer_encoding);
  for (auto it = first; it != last; ++it) {
    std::string_view v(it->value().data(), it->value().size());
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    // Two fields fail even if both say "chunked", and so does a single "gzip, chunked"; no field
    // at all passes.
    if (++count > 1 || !boost::beast::iequals(v, "chunked")) return false;
  }
  return true;
}

namespace {
std::atomic<int> largeOffers{0};  // places taken
}  // namespace

LargeOfferPlace::~LargeOfferPlace() {
  if (held_) --largeOffers;
}

bool LargeOfferPlace::take() {
  if (held_) return true;
  // Counting before comparing keeps two requests from both getting the last place: with four
  // taken, a fifth sees 5 and steps back.
  if (++largeOffers > kMaxLargeOffers) {
    --largeOffers;
    return false;
  }
  held_ = true;
  return true;
}

base::Result<Offer> offerFromBody(std::string_view body, const std::string& fingerprint,
                                  const std::string& remoteHost) {
  auto offer = decodeOffer(body);
  if (!offer) return offer;
  offer->Fingerprint = fingerprint;
  offer->Addr = remoteHost;
  offer->From.Name = clip(offer->From.Name, 64);
  offer->From.OS = clip(offer->From.OS, 16);
  offer->From.Dev = clip(offer->From.Dev, 16);
  offer->From.Version = clip(offer->From.Version, 32);
  // Tested after the clip, so a name empty by then gets the fallback too.
  if (offer->From.Name.empty()) offer->From.Name = "Unbekanntes Gerät";
  for (auto& f : offer->Files) f.Name = SafeName(f.Name);
  return offer;
}

}  // namespace core
