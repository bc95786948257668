// Stand-in for the window's application object until the user interface is built:
// the program says plainly that the window is missing instead of pretending to run.

#include "application.h"

base::Result<std::unique_ptr<Application>> NewApplication(const std::string&, std::shared_ptr<config::Store>,
                                                          int, std::vector<std::string>) {
  return base::fail("das Programmfenster ist in diesem Stand noch nicht gebaut");
}
