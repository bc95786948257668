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

}  // namespace base
