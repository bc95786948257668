#pragma once
// Typed field readers for JSON records read from outside (offers, replies and
// announcements of other devices, theme packs, the release list). All are strict in the
// same way: a missing key or null leaves out untouched, a value of another type fails
// the read.

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The value at key, or nullptr when the key is missing or null.
const boost::json::value* field(const boost::json::object& o, std::string_view key);

// A text comes back as valid UTF-8: bytes that are not become U+FFFD, so one odd byte
// in a name does not refuse a whole record.
bool readString(const boost::json::object& o, std::string_view key, std::string& out);
bool readBool(const boost::json::object& o, std::string_view key, bool& out);
// Only integers a signed 64-bit number holds; fractions, exponents and larger numbers fail.
bool readInt64(const boost::json::object& o, std::string_view key, int64_t& out);
// Sets out to the object at key, or nullptr when missing or null.
bool readObject(const boost::json::object& o, std::string_view key, const boost::json::object*& out);

}  // namespace base
