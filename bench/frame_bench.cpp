// CPU cost of one window frame (layout and draw lists, no GPU) with 50 devices and
// 200 transfers listed. Prints figures; never passes or fails.
// Run inside the private network namespace: bash tools/netns-run.sh build/bench/frame_bench

#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "support/tempdir.h"
#include "ui/app.h"

namespace {

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main() {
  TempDir dir;
  auto store = config::Load(dir.path());
  const auto n0 = std::chrono::steady_clock::now();
  auto made = ui::App::New(dir.path(), store, 0, {});
  const auto n1 = std::chrono::steady_clock::now();
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().text().c_str());
    return 1;
  }
  auto& app = *made;
  ImGui::CreateContext();
  app->prepareToolkit(1);
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* px = nullptr;
  int tw = 0, th = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &tw, &th);
  const auto n2 = std::chrono::steady_clock::now();
  auto msOf = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("start-up parts: App::New (identity created) %.1f ms, fonts and style %.1f ms (atlas %dx%d)\n",
              msOf(n1 - n0), msOf(n2 - n1), tw, th);
  io.DisplaySize = ImVec2(1040, 700);
  io.DeltaTime = 1.0f / 60;

  for (int i = 0; i < 50; ++i) {
    core::Peer p;
    char id[17];
    std::snprintf(id, sizeof id, "%016x", i + 1);
    p.ID = id;
    p.Fingerprint = std::string(id) + std::string(48, 'c');
    p.Name = "Gerät " + std::to_string(i + 1);
    p.OS = i % 2 ? "windows" : "linux";
    p.Dev = "desktop";
    p.Addr = "10.0.0." + std::to_string(i + 2);
    p.Port = 53390;
    p.Manual = true;
    app->node->discovery().AddPeer(p);
  }
  // Offers to a peer that never answers: the node is not started, so they stay waiting.
  const auto peers = app->node->discovery().Peers();
  for (int i = 0; i < 200; ++i) {
    core::LocalFile f{"/nonexistent/datei" + std::to_string(i) + ".bin", "datei" + std::to_string(i) + ".bin",
                      int64_t{1048576} * (i + 1)};
    app->node->Send({f}, "", peers[static_cast<size_t>(i) % peers.size()]);
  }
  std::printf("devices listed: %zu, transfers listed: %zu\n", app->node->discovery().Peers().size(),
              app->node->Transfers().size());

  auto one = [&] {
    ImGui::NewFrame();
    ui::Ctx c;
    c.nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    app->frame(c);
    ImGui::Render();
  };
  for (int i = 0; i < 20; ++i) one();  // warm-up
  std::vector<double> ms;
  for (int i = 0; i < 300; ++i) {
    const double t0 = threadCpuMs();
    one();
    ms.push_back(threadCpuMs() - t0);
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("frame CPU time over %zu frames: mean %.3f ms, median %.3f ms, p95 %.3f ms, max %.3f ms\n", ms.size(),
              sum / static_cast<double>(ms.size()), ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
  ImGui::DestroyContext();
  return 0;
}
