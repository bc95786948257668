#include "ui/layout.h"

namespace ui {

namespace {
// Frame code runs on the UI task only; tests run their frames on their own thread.
thread_local std::vector<float> widths;
thread_local std::vector<float> heights;
thread_local std::vector<Clickable*> laid;
thread_local bool clicked = false;
thread_local bool recording = false;
thread_local std::vector<std::string> texts;
thread_local Measured counted;
}  // namespace

float availWidth() { return widths.empty() ? ImGui::GetContentRegionAvail().x : widths.back(); }
void pushWidth(float w) { widths.push_back(w); }
void popWidth() {
  if (!widths.empty()) widths.pop_back();
}
float availHeight() { return heights.empty() ? 0 : heights.back(); }
void pushHeight(float h) { heights.push_back(h); }
void popHeight() {
  if (!heights.empty()) heights.pop_back();
}

void noteLaidOut(Clickable* c) { laid.push_back(c); }
void noteTarget(Clickable*) { clicked = true; }
bool takeClicked() {
  const bool c = clicked;
  clicked = false;
  return c;
}
void recordTexts(bool on) { recording = on; }
void noteText(const std::string& text) {
  if (recording) texts.push_back(text);
}
const std::vector<std::string>& drawnTexts() { return texts; }
void noteMeasured(size_t bytes) {
  ++counted.calls;
  counted.bytes += static_cast<long>(bytes);
}
Measured measured() { return counted; }

void resetLaidOut() {
  laid.clear();
  texts.clear();
  counted = {};
  widths.clear();
  heights.clear();
}
const std::vector<Clickable*>& laidOut() { return laid; }

}  // namespace ui
