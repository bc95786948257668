#pragma once
// UTF-8 helpers. Invalid bytes decode to U+FFFD one byte at a time, so every
// input has a defined meaning.

#include <string>
#include <string_view>
#include <vector>

namespace base {

std::u32string decodeUtf8(std::string_view s);
std::string encodeUtf8(std::u32string_view s);
void appendUtf8(std::string& out, char32_t cp);

// Code points in s (an invalid byte counts as one).
size_t codePointCount(std::string_view s);

// White space in the Unicode sense (ASCII spaces, U+0085, U+00A0, categories Zs, Zl, Zp).
bool isSpace(char32_t cp);

// s with white space removed from both ends.
std::string trimSpace(std::string_view s);

// Simple lower-case mapping of every code point.
std::string toLower(std::string_view s);
// Simple upper-case mapping of every code point.
std::string toUpper(std::string_view s);
// True when a and b are equal under simple Unicode case folding, code point by
// code point (so "ß" and "ss" differ, "K" and the Kelvin sign do not).
bool equalFold(std::string_view a, std::string_view b);

// Bytes that need not be UTF-8 (Linux paths, account names) as valid UTF-8 and back.
// A byte outside a valid sequence becomes the noncharacter U+FDD0 and two upper-case hex
// digits; U+FDD0 itself is escaped byte by byte. Valid UTF-8 without U+FDD0 stays as it is,
// and unescapeInvalidUtf8(escapeInvalidUtf8(s)) == s for every s.
std::string escapeInvalidUtf8(std::string_view s);
std::string unescapeInvalidUtf8(std::string_view s);

// UTF-8 to UTF-16 (the system's text on Windows) and back; invalid input becomes U+FFFD.
std::u16string toUtf16(std::string_view s);
std::string fromUtf16(std::u16string_view s);

}  // namespace base
