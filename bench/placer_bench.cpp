// Placing received files: small files written under hidden names, then flushed and
// named by the placer as a receive leaves them to it, against the same files written
// and renamed without any flush (what durability costs them).
//   placer_bench [files] [rounds] [folder]   (default 2000 files of 4 KiB, 5 rounds, in
//   a temporary folder under the current one: the file system the files land on counts)

#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/path.h"
#include "core/placer.h"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The receive path's limit of files waiting to be placed before the sender waits.
constexpr size_t kMaxWaiting = 48;

base::Status drain(core::Placer& p, bool lasting) {
  asio::io_context io;
  auto done = asio::co_spawn(io, p.drain(lasting), asio::use_future);
  io.run();
  return done.get();
}

base::File written(const std::string& folder, const std::string& content) {
  auto f = base::File::createUnique(base::joinPath(folder, ".tarnwick-"), ".part", 0600);
  if (!f || !f->write(content)) {
    std::fprintf(stderr, "placer_bench: cannot write in %s\n", folder.c_str());
    std::exit(1);
  }
  return std::move(*f);
}

// Seconds for files placed by a placer, flushed and lasting.
double placed(const std::string& folder, int files, const std::string& content) {
  auto placer = std::make_shared<core::Placer>();
  const auto start = Clock::now();
  for (int i = 0; i < files; ++i) {
    placer->add({written(folder, content), folder, "klein-" + std::to_string(i)});
    if (placer->waiting() >= kMaxWaiting) (void)drain(*placer, false);
  }
  if (auto st = drain(*placer, true); !st) std::fprintf(stderr, "placer_bench: %s\n", st.error().text().c_str());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for the same files closed and renamed, nothing flushed.
double renamed(const std::string& folder, int files, const std::string& content) {
  const auto start = Clock::now();
  for (int i = 0; i < files; ++i) {
    base::File f = written(folder, content);
    const std::string from = f.path();
    (void)f.close();
    std::filesystem::rename(base::fsPath(from), base::fsPath(base::joinPath(folder, "klein-" + std::to_string(i))));
    f.keep();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string parent = argc > 3 ? argv[3] : ".";
  const std::string root = base::joinPath(parent, "placer-bench-" + std::to_string(::getpid()));
  const std::string content(4096, 'k');
  std::vector<double> durable, plain;
  for (int r = 0; r < rounds; ++r) {
    // Alternated, each in a new folder, after the last round's data is written out.
    for (int kind = 0; kind < 2; ++kind) {
      const std::string folder = base::joinPath(root, std::to_string(r) + (kind == 0 ? "-placed" : "-renamed"));
      std::filesystem::create_directories(base::fsPath(folder));
      ::sync();
      (kind == 0 ? durable : plain).push_back((kind == 0 ? placed : renamed)(folder, files, content));
    }
  }
  std::filesystem::remove_all(base::fsPath(root));
  const double d = median(durable), p = median(plain);
  std::printf("placed by the placer (flushed, lasting): %d x 4 KiB in %.3f s = %.0f files/s\n", files, d, files / d);
  std::printf("renamed without a flush:                 %d x 4 KiB in %.3f s = %.0f files/s\n", files, p, files / p);
  std::printf("(medians of %d rounds, alternated)\n", rounds);
  return 0;
}
