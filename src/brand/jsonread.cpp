/*
 * Reads typed members out of parsed JSON objects. The readers share one lookup that treats null
 * like a missing key, so each has to judge only the type of a value that is present.
 */
#include "brand/jsonread.h"

namespace brand {

namespace json = boost::json;

const json::value* field(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return nullptr;
  return &it->value();
}

bool readInt(const json::object& o, std::string_view key, int64_t& out) {
  const json::value* v = field(o, key);
  if (v == nullptr) return true;
  // The parser stores 5.0 as a double and 9223372036854775808 as unsigned, so both fail here.
  if (!v->is_int64()) return false;
  out = v->get_int64();
  return true;
}

bool readString(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = field(o, key);
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

bool readObject(const json::object& o, std::string_view key, const json::object*& out) {
  // Cleared first, so no old pointer survives a failure. The result points into o and is valid
  // only while o is alive and unchanged.
  out = nullptr;
  const json::value* v = field(o, key);
  if (v == nullptr) return true;
  if (!v->is_object()) return false;
  out = &v->get_object();
  return true;
}

}  // namespace brand
