#pragma once
// Typed reads from JSON objects for the records of the room (theme.json, the theme feed,
// the release list), as a strict record decoder reads them: a missing key or null leaves
// the target alone, a value of another type fails the record.

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace brand {

// The value at key, or nullptr when the key is missing or null.
const boost::json::value* field(const boost::json::object& o, std::string_view key);

// False only for a value of the wrong type. Fractions, exponents and numbers beyond
// 64 bits are not integers here.
bool readInt(const boost::json::object& o, std::string_view key, int64_t& out);
bool readString(const boost::json::object& o, std::string_view key, std::string& out);
// Sets out to the object at key, or nullptr when missing or null.
bool readObject(const boost::json::object& o, std::string_view key, const boost::json::object*& out);

}  // namespace brand
