// Program entry: a second start hands its files to the running copy; the first
// one loads its settings, builds the application object and runs the window.

#include <cstdlib>
#include <string>

#include "base/env.h"
#include "base/privatedir.h"
#include "config/settings.h"
#include "core/sockopt.h"
#include "instance.h"
#include "startup.h"

int main(int argc, char** argv) {
  restrictDllSearch();
  // Every connection costs a descriptor; the server sizes its cap from this limit.
  core::raiseDescriptorLimit();
  std::vector<std::string> args = programArgs(argc, argv);
  const bool minimized = std::erase(args, std::string(kMinimizedArg)) > 0;
  const std::vector<std::string> paths = absolutePaths(args);
  const int port = portFromEnv(base::envVar("TARNWICK_PORT").value_or("").c_str());

  if (handOver(paths, port + 1)) return 0;

  // Computed even when TARNWICK_DATA overrides it: it adopts legacy folders.
  std::string dataDir = config::DataDir();
  if (auto data = base::envVar("TARNWICK_DATA"); data && !data->empty()) dataDir = *data;
  // Nothing is read from a folder in which someone else could have planted files.
  if (auto st = base::checkPrivateDir(dataDir); !st) ::fail(base::wrap("Datenordner: %w", st.error()));
  auto store = config::Load(dataDir);

  auto app = NewApplication(dataDir, store, port, paths, minimized);
  if (!app) ::fail(app.error());
  auto listener = listenInstance(**app, port + 1);

  // SDL wants its event loop on the main thread, so the window runs here.
  if (auto st = (*app)->Run(); !st) ::fail(st.error());
  return 0;
}
