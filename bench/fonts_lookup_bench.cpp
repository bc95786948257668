// The cost of glyphs from the system's fonts inside one process: the time of the first
// and of later lookups, and what an atlas costs on the heap (mallinfo2) and in resident
// memory before and after Chinese characters join it, one text after another, as in
// a device list. Prints figures.

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <imgui.h>

#include "ui/fonts.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long residentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

long heapKb() { return static_cast<long>(mallinfo2().uordblks / 1024 + mallinfo2().hblkhd / 1024); }

// What the window does after a build: takes the pixels as RGBA for the texture, then
// drops the toolkit's copies and gives freed memory back. Gives the texture's size.
std::string upload() {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsRGBA32(&px, &w, &h);
  atlas.ClearTexData();
  malloc_trim(0);
  return std::to_string(w) + " x " + std::to_string(h);
}

long lastHeap = 0, lastRss = 0;
void report(const char* what, double ms) {
  const long heap = heapKb(), rss = residentKb();
  std::printf("%-56s %8.1f ms   heap in use %7ld kB (%+7ld)   VmRSS %7ld kB (%+7ld)\n", what, ms, heap, heap - lastHeap,
              rss, rss - lastRss);
  lastHeap = heap;
  lastRss = rss;
}

}  // namespace

int main() {
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // no layout file in the folder it runs in
  ui::Fonts fonts;
  report("toolkit context", 0);
  auto t = Clock::now();
  fonts.build(*ImGui::GetIO().Fonts, 1);
  std::string size = upload();
  report(("built-in font, every size: " + size).c_str(), msSince(t));

  t = Clock::now();
  const bool cjk = !ui::findFallbacks({U'东'}).empty();
  report("first lookup of one character", msSince(t));
  t = Clock::now();
  ui::findFallbacks({U'京'});
  report("second lookup", msSince(t));
  if (!cjk) {
    std::printf("fonts_lookup_bench: no system font with Chinese characters\n");
    return 0;
  }
  for (const char* name : {"Ελένη · Дмитрий", "东京办公室电脑", "大阪会议室笔记本", "东京办公室"}) {
    t = Clock::now();
    ui::noteGlyphs(fonts.get(ui::Weight::Regular, 14), name);
    const bool rebuilt = fonts.addMissing(1);
    if (rebuilt) size = upload();
    report((std::string(rebuilt ? "atlas rebuilt (" + size + ") for " : "nothing new in ") + name).c_str(), msSince(t));
  }
  ImGui::DestroyContext();
}
