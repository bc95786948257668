#pragma once
// Typed field readers for the JSON records of other devices (offers, replies,
// announcements). All are strict in the same way: a missing key or null leaves out
// untouched, a value of another type fails the read.

#include <boost/json/object.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// A text comes back as valid UTF-8: bytes that are not become U+FFFD, so one odd
// byte in a name does not refuse a whole record.
bool readString(const boost::json::object& o, std::string_view key, std::string& out);
bool readBool(const boost::json::object& o, std::string_view key, bool& out);
// Only integers a signed 64-bit number holds; fractions, exponents and larger
// numbers fail.
bool readInt64(const boost::json::object& o, std::string_view key, int64_t& out);

}  // namespace core
