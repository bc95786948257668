#pragma once
// Names and texts in the scripts that need shaping or right-to-left order, shared by the
// tests, the frame benchmark and the screenshots' sample device.

#include <string>
#include <vector>

struct ScriptSample {
  const char* script;
  std::string text;
};

inline const std::vector<ScriptSample>& scriptSamples() {
  static const std::vector<ScriptSample> samples = {
      {"Hebräisch", "המחשב של דנה"},   {"Arabisch", "حاسوب سارة"},    {"gemischt", "Bericht für أحمد العلي.pdf"},
      {"Devanagari", "प्रिया का क्षेत्र"}, {"Thai", "คอมพิวเตอร์ของสมชาย"}, {"Emoji", "Annas 📱 Handy 🎉"},
      {"Deutsch", "Gerät im Büro"},
  };
  return samples;
}
