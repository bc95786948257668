// How long three devices on one link take to list each other after start:
// three network namespaces joined by a bridge, one Discovery in each, repeated
// with fresh devices. Prints figures; needs root and iproute2.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/discovery_host.h"
#include "support/netns.h"

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  std::printf("%-44s median %7.2f ms   min %7.2f ms   max %7.2f ms\n", what, median, v.front(), v.back());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  if (runs < 1) runs = 1;
  if (!netns::available()) {
    std::puts("skipped: needs root and iproute2");
    return 0;
  }
  netns::Lab lab(3);
  if (!lab.ok()) {
    std::fprintf(stderr, "lab: %s\n", lab.error().c_str());
    return 1;
  }
  std::vector<double> fromFirst, fromLast;
  for (int r = 0; r < runs; ++r) {
    DiscoveryHost a("A"), b("B"), c("C");
    DiscoveryHost* hosts[] = {&a, &b, &c};
    const auto t0 = Clock::now();
    for (int i = 0; i < 3; ++i) {
      std::string err;
      if (!hosts[i]->startIn(lab.host(i), &err)) {
        std::fprintf(stderr, "start: %s\n", err.c_str());
        return 1;
      }
    }
    const auto tLast = Clock::now();
    auto complete = [&] {
      for (int i = 0; i < 3; ++i) {
        if (hosts[i]->ids().size() != 2) return false;
      }
      return true;
    };
    while (!complete()) {
      if (Clock::now() - t0 > std::chrono::seconds(10)) {
        std::fprintf(stderr, "run %d: devices did not find each other within 10 s\n", r);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto t1 = Clock::now();
    fromFirst.push_back(ms(t1 - t0));
    fromLast.push_back(ms(t1 - tLast));
  }
  std::printf("%d runs, 3 devices, each in its own namespace on one bridge\n", runs);
  report("all three list the other two, from 1st Start", fromFirst);
  report("... from the return of the 3rd Start", fromLast);
  return 0;
}
