/*
 * Each reader looks its key up once and checks the stored kind before it writes, so the caller's
 * default survives a refused value as well as an absent one.
 */
#include "core/jsonread.h"

#include "base/utf8.h"

namespace core {

namespace json = boost::json;

bool readString(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = base::encodeUtf8(base::decodeUtf8(v->get_string()));
  return true;
}

bool readBool(const json::object& o, std::string_view key, bool& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_bool()) return false;
  out = v->get_bool();
  return true;
}

bool readInt64(const json::object& o, std::string_view key, int64_t& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return true;
  // Boost.JSON parses an integer above the signed range as uint64 and 1e3 as a double, so both are
  // refused here.
  if (!v->is_int64()) return false;
  out = v->get_int64();
  return true;
}

}  // namespace core
