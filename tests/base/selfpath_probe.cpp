// Stands in for the program in a test that replaces its file while it runs: says it is
// ready, waits for the go, then prints its own path, unresolved and resolved.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/selfpath.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  if (FILE* f = std::fopen((folder + "/ready").c_str(), "w")) std::fclose(f);
  for (int i = 0; i < 1000 && ::access((folder + "/go").c_str(), F_OK) != 0; ++i) ::usleep(10000);
  auto plain = base::programPath(false);
  auto resolved = base::programPath(true);
  if (!plain || !resolved) return 1;
  std::printf("%s\n%s\n", plain->c_str(), resolved->c_str());
  return 0;
}
