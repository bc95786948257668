/*
 * Reads typed fields from a Boost.JSON object. The public readers pass readKind a type test and a
 * getter, and readKind looks the key up through field, which turns both a missing key and null
 * into nullptr. So true means absent or read, and false means a value of another kind.
 */
#include "base/jsonread.h"

#include <boost/json/value.hpp>

#include "base/utf8.h"

namespace base {

namespace json = boost::json;

const json::value* field(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return nullptr;
  return v;
}

namespace {

// The value at key when is says it has the right kind, taken by get.
template <class T, class Is, class Get>
bool readKind(const json::object& o, std::string_view key, T& out, Is is, Get get) {
  const json::value* v = field(o, key);
  if (v == nullptr) return true;
  if (!is(*v)) return false;
  out = get(*v);
  return true;
}

}  // namespace

bool readString(const json::object& o, std::string_view key, std::string& out) {
  return readKind(
      o, key, out, [](const json::value& v) { return v.is_string(); },
      [](const json::value& v) { return encodeUtf8(decodeUtf8(v.get_string())); });
}

bool readBool(const json::object& o, std::string_view key, bool& out) {
  return readKind(
      o, key, out, [](const json::value& v) { return v.is_bool(); }, [](const json::value& v) { return v.get_bool(); });
}

// Boost.JSON parses 5 as int64, but 5.0 as a double and 9223372036854775808 as uint64, so the last
// two return false.
bool readInt64(const json::object& o, std::string_view key, int64_t& out) {
  return readKind(
      o, key, out, [](const json::value& v) { return v.is_int64(); },
      [](const json::value& v) { return v.get_int64(); });
}

bool readObject(const json::object& o, std::string_view key, const json::object*& out) {
  // Cleared first because readKind leaves out alone on an absent key or a wrong kind. The pointer
  // set later points into o, so o must outlive it.
  out = nullptr;
  return readKind(
      o, key, out, [](const json::value& v) { return v.is_object(); },
      [](const json::value& v) { return &v.get_object(); });
}

}  // namespace base
