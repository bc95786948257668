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

bool readString(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = field(o, key);
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = encodeUtf8(decodeUtf8(v->get_string()));
  return true;
}

bool readBool(const json::object& o, std::string_view key, bool& out) {
  const json::value* v = field(o, key);
  if (v == nullptr) return true;
  if (!v->is_bool()) return false;
  out = v->get_bool();
  return true;
}

bool readInt64(const json::object& o, std::string_view key, int64_t& out) {
  const json::value* v = field(o, key);
  if (v == nullptr) return true;
  if (!v->is_int64()) return false;
  out = v->get_int64();
  return true;
}

bool readObject(const json::object& o, std::string_view key, const json::object*& out) {
  out = nullptr;
  const json::value* v = field(o, key);
  if (v == nullptr) return true;
  if (!v->is_object()) return false;
  out = &v->get_object();
  return true;
}

}  // namespace base
