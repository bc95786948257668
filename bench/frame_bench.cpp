// CPU cost of one window frame (layout and draw lists, no GPU) in a few scenes: 50
// devices and 200 transfers, 256 devices (discovery's table when full), and a text of
// 1 MiB from another device in the transfers list, the offer dialog and the
// received-text dialog; and devices and files named in every script (right-to-left,
// shaped, emoji), with the glyphs from the system's fonts in place; and a folder of
// 20,000 files in the send list, a transfer row and the offer dialog. Prints figures; never passes or fails.
// Run inside the private network namespace: bash tools/netns-run.sh build/bench/frame_bench

#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "support/net.h"
#include "support/peer.h"
#include "support/scripts.h"
#include "support/tempdir.h"
#include "ui/app.h"
#include "ui/app_probe.h"
#include "ui/layout.h"

namespace {

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double msOf(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

core::Peer makePeer(int i, int port) {
  return madePeer(peerId(i + 1), "Gerät " + std::to_string(i + 1), i % 2 ? "windows" : "linux", "desktop",
                  "10.0.0." + std::to_string(i % 250 + 2), port);
}

// About 1 MiB of long lines, as a hostile device might send.
std::string megabyteText() {
  std::string s;
  for (int i = 0; s.size() < (size_t{1} << 20); ++i)
    s += "Zeile " + std::to_string(i) + ": Grüße aus der Ferne, lange Wörter über Wörter und noch mehr Text, " +
         "damit keine Zeile in eine Zeile passt, ääää öööö üüüü ßßßß\n";
  return s;
}

// Sets up a fresh application for one scene, draws its frames and prints the figures.
void scene(const char* name, const std::function<void(ui::App&)>& setup, bool startUp = false) {
  TempDir dir;
  auto store = config::Load(dir.path());
  const auto n0 = std::chrono::steady_clock::now();
  auto made = ui::App::New(dir.path(), store, 0, {});
  const auto n1 = std::chrono::steady_clock::now();
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().text().c_str());
    return;
  }
  auto& app = *made;
  ImGui::CreateContext();
  app->prepareToolkit(1);
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* px = nullptr;
  int tw = 0, th = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &tw, &th);
  const auto n2 = std::chrono::steady_clock::now();
  if (startUp)
    std::printf("start-up parts: App::New (identity created) %.1f ms, fonts and style %.1f ms (atlas %dx%d)\n",
                msOf(n1 - n0), msOf(n2 - n1), tw, th);
  io.DisplaySize = ImVec2(1040, 700);
  io.DeltaTime = 1.0f / 60;
  setup(*app);

  auto one = [&] {
    ImGui::NewFrame();
    ui::Ctx c;
    c.nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    app->frame(c);
    ImGui::Render();
  };
  const double f0 = threadCpuMs();
  one();
  const double first = threadCpuMs() - f0;
  for (int i = 0; i < 20; ++i) {  // warm-up; glyphs the texts lack are added as the window adds them
    one();
    if (app->growFonts(1)) io.Fonts->GetTexDataAsRGBA32(&px, &tw, &th);
  }
  std::vector<double> ms;
  for (int i = 0; i < 300; ++i) {
    const double t0 = threadCpuMs();
    one();
    ms.push_back(threadCpuMs() - t0);
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf(
      "%s: first frame %.3f ms; over %zu frames: mean %.3f ms, median %.3f ms, p95 %.3f ms, max %.3f ms "
      "(%d vertices, %ld text bytes measured per frame)\n",
      name, first, ms.size(), sum / static_cast<double>(ms.size()), ms[ms.size() / 2], ms[ms.size() * 95 / 100],
      ms.back(), ImGui::GetDrawData()->TotalVtxCount, ui::measured().bytes);
  ImGui::DestroyContext();
}

}  // namespace

int main() {
  scene(
      "50 devices, 200 transfers",
      [](ui::App& app) {
        for (int i = 0; i < 50; ++i) ui::AppProbe(app).node().discovery().AddPeer(makePeer(i, 53390));
        const auto peers = ui::AppProbe(app).node().discovery().Peers();
        for (int i = 0; i < 200; ++i) {
          core::LocalFile f{"/nonexistent/datei" + std::to_string(i) + ".bin", "datei" + std::to_string(i) + ".bin",
                            int64_t{1048576} * (i + 1)};
          ui::AppProbe(app).node().Send({f}, "", peers[static_cast<size_t>(i) % peers.size()]);
        }
      },
      true);

  scene("256 devices", [](ui::App& app) {
    for (int i = 0; i < 256; ++i) ui::AppProbe(app).node().discovery().AddPeer(makePeer(i, 53390));
  });

  scene("50 devices, 200 transfers in every script", [](ui::App& app) {
    const auto& samples = scriptSamples();
    core::Node& node = ui::AppProbe(app).node();
    for (int i = 0; i < 50; ++i) {
      core::Peer p = makePeer(i, 53390);
      p.Name = samples[static_cast<size_t>(i) % samples.size()].text + " " + std::to_string(i + 1);
      node.discovery().AddPeer(p);
    }
    const auto peers = node.discovery().Peers();
    for (int i = 0; i < 200; ++i) {
      const std::string name = samples[static_cast<size_t>(i) % samples.size()].text + ".txt";
      core::LocalFile f{"/nonexistent/" + name, name, int64_t{1048576} * (i + 1)};
      node.Send({f}, "", peers[static_cast<size_t>(i) % peers.size()]);
    }
  });

  // A peer that takes the connection and never answers keeps the offer waiting, so
  // the row shows the text.
  const int silent = listenTcp(freeTcpPort());
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&bound), &len);
  const std::string big = megabyteText();
  scene("1 MiB text in the transfers list", [&](ui::App& app) {
    core::Peer p = makePeer(0, ntohs(bound.sin_port));
    p.Addr = "127.0.0.1";
    ui::AppProbe(app).node().discovery().AddPeer(p);
    ui::AppProbe(app).node().Send({}, big, ui::AppProbe(app).node().discovery().Peers().front());
  });

  // A folder of 20,000 files: one line in the send list and in its row while the
  // receiver has not answered yet.
  std::vector<core::LocalFile> folder;
  for (int i = 0; i < 20000; ++i)
    folder.push_back({"/nonexistent/Fotos/" + std::to_string(i) + ".jpg", std::to_string(i) + ".jpg", 4096,
                      "Fotos/Teil " + std::to_string(i % 40)});
  scene("20,000-file folder in the send list and a transfer row", [&](ui::App& app) {
    core::Peer p = makePeer(0, ntohs(bound.sin_port));
    p.Addr = "127.0.0.1";
    p.Folders = true;
    ui::AppProbe(app).node().discovery().AddPeer(p);
    ui::AppProbe(app).node().Send(folder, "", ui::AppProbe(app).node().discovery().Peers().front());
    ui::AppProbe(app).takeFiles(folder);
  });
  ::close(silent);

  scene("20,000-file folder in the offer dialog", [&](ui::App& app) {
    core::Offer o;
    o.From = {"Ida", "linux", "desktop", ""};
    o.Fingerprint = std::string(64, 'f');
    o.Addr = "10.0.0.9";
    for (const auto& f : folder) o.Files.push_back({std::to_string(o.Files.size()), f.Name, f.Size, f.Dir});
    ui::AppProbe(app).showOffer(o);
  });

  scene("1 MiB text in the offer dialog", [&](ui::App& app) {
    core::Offer o;
    o.From = {"Ida", "linux", "desktop", ""};
    o.Fingerprint = std::string(64, 'f');
    o.Addr = "10.0.0.9";
    o.Text = big;
    ui::AppProbe(app).showOffer(o);
  });

  scene("1 MiB text in the received-text dialog",
        [&](ui::App& app) { ui::AppProbe(app).showText("Dora", "AAAA-BBBB", big); });
  return 0;
}
