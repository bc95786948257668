// One folder of many small files node to node.
//   folder_bench [files] [rounds]   (default 20000 files of 4 KiB, 3 rounds)
// Prints files per second for the whole folder as one offer (the median of the rounds,
// from Send until the sender's record ends; the walk of the folder before is not counted), and the peak resident memory
// the transfer added (both nodes are in this process), once for a tenth of the files and once for all, with what each
// file added between the two. Run it inside a private network namespace: tools/netns-run.sh build/bench/folder_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/atomicfile.h"
#include "bench_node.h"
#include "core/node.h"
#include "offline.h"
#include "support/net.h"
#include "support/tempdir.h"

using bench::Side, bench::sendAndWait, bench::statusKiB, bench::resetPeak;

namespace {

// A folder "Ordner" of n files in folders of 100, as a camera's or a project's.
std::string makeFolder(const TempDir& src, int n) {
  const std::string root = src / ("Ordner-" + std::to_string(n));
  const std::string content(4096, 'k');
  for (int i = 0; i < n; ++i) {
    const std::string dir = root + "/teil-" + std::to_string(i / 100);
    if (i % 100 == 0) std::filesystem::create_directories(dir);
    (void)base::writeFileAtomic(dir + "/datei-" + std::to_string(i), content, 0644);
  }
  return root;
}

struct Run {
  double seconds = 0;
  long addedKiB = 0;
};

// Sends the folder and waits for the record to end; the walk of the folder is not timed.
Run sendFolder(Side& a, Side& b, const std::string& root) {
  const long before = statusKiB("VmRSS");
  resetPeak();
  core::Selection sel = core::SelectFiles({root});
  Run run;
  run.seconds = sendAndWait(a, b, std::move(sel.Files), std::move(sel.Dirs));
  run.addedKiB = statusKiB("VmHWM") - before;
  a.node->ClearFinished();
  b.node->ClearFinished();
  std::filesystem::remove_all(b.dir / "in");
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  bench::stayOffTheNetwork(argc, argv);
  const int files = argc > 1 ? std::max(10, std::atoi(argv[1])) : 20000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  Side a("A"), b("B");
  if (!b.node->Start()) {
    std::fprintf(stderr, "B did not start\n");
    return 1;
  }
  TempDir src;
  const std::string all = makeFolder(src, files), tenth = makeFolder(src, files / 10);
  (void)sendFolder(a, b, tenth);  // warms the connections' and the allocator's first use
  std::vector<double> seconds;
  long smallKiB = 0, largeKiB = 0;
  for (int r = 0; r < rounds; ++r) {
    smallKiB = std::max(smallKiB, sendFolder(a, b, tenth).addedKiB);
    Run run = sendFolder(a, b, all);
    seconds.push_back(run.seconds);
    largeKiB = std::max(largeKiB, run.addedKiB);
  }
  const double s = bench::median(seconds);
  std::printf("folder:  %d files of 4 KiB in %d folders in %.2f s = %.0f files/s\n", files, (files + 99) / 100, s,
              files / s);
  const int fewer = files / 10;  // the smaller round's count
  std::printf("memory:  peak resident memory added %.1f MiB for %d files, %.1f MiB for %d (%.0f bytes per file)\n",
              largeKiB / 1024.0, files, smallKiB / 1024.0, fewer,
              1024.0 * static_cast<double>(largeKiB - smallKiB) / static_cast<double>(files - fewer));
  std::printf("(median of %d rounds, both nodes in one process)\n", rounds);
  return 0;
}
