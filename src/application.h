#pragma once
// What the program entry needs of the application object. The window's App
// implements it; tests use small fakes.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/settings.h"

class Application {
 public:
  virtual ~Application() = default;
  // Runs the window's event loop until the window is closed.
  virtual base::Status Run() = 0;
  // Adds files to the send list and raises the window; callable from any task.
  virtual void AddFiles(const std::vector<std::string>& paths) = 0;
};

// The argument with which the start at login opens the window minimised.
inline constexpr std::string_view kMinimizedArg = "--minimized";

// Builds the application object with its device identity and node; minimized: the
// window opens minimised.
base::Result<std::unique_ptr<Application>> NewApplication(const std::string& dataDir,
                                                          std::shared_ptr<config::Store> store, int port,
                                                          const std::vector<std::string>& paths, bool minimized);
