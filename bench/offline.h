#pragma once
// Benchmarks that start a node must not announce it on a real network. Started outside a
// private network namespace, they start again inside one (tools/netns-run.sh), as the
// scripts that run them do.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#ifdef __linux__
#include <unistd.h>
#endif

namespace bench {

inline void stayOffTheNetwork([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef __linux__
  const char* inside = std::getenv("TARNWICK_IN_NETNS");
  if (inside != nullptr && std::string_view(inside) == "1") return;
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::fprintf(stderr, "%s: run it under tools/netns-run.sh\n", argv[0]);
    std::exit(2);
  }
  self[n] = '\0';
  static char bash[] = "bash";
  static char script[] = TARNWICK_SOURCE_DIR "/tools/netns-run.sh";
  std::vector<char*> args{bash, script, self};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp(bash, args.data());
  std::perror("bash tools/netns-run.sh");
  std::exit(2);
#endif
}

}  // namespace bench
