/*
 * Feeds core::Placer with part files written into temporary folders and checks what becomes of
 * them. arrived() builds each input, a test hands it over with add(), and either drain() or a
 * polling loop waits until the outcome can be read. The tests compare names, contents and the
 * number of directory entries, because placed() alone would not show a part file left behind.
 */
#include "core/placer.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/path.h"
#include "support/tempdir.h"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// A received file as the receive path leaves it: written whole under a hidden name.
core::Placer::Arrived arrived(const std::string& folder, const std::string& name, const std::string& content,
                              const std::string& partFolder = "") {
  // With no partFolder the part file lies beside its target; a separate one lets a test name a
  // target folder that does not exist.
  auto f =
      base::File::createUnique(base::joinPath(partFolder.empty() ? folder : partFolder, ".tarnwick-"), ".part", 0600);
  EXPECT_TRUE(f) << f.error().text();
  EXPECT_TRUE(f->write(content));
  return core::Placer::Arrived{std::move(*f), folder, name};
}

// Runs the coroutine to its end on an io_context of its own. io.run() has to come before get(): no
// other thread runs this context, so get() would block forever.
base::Status drain(core::Placer& p, bool lasting) {
  asio::io_context io;
  auto done = asio::co_spawn(io, p.drain(lasting), asio::use_future);
  io.run();
  return done.get();
}

std::string contentOf(const std::string& path) {
  std::ifstream in(base::fsPath(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t entries(const std::string& dir) {
  size_t n = 0;
  // directory_iterator also yields names that start with a dot, so leftover part files are
  // counted.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(base::fsPath(dir))) ++n;
  return n;
}

}  // namespace

TEST(Placer, PlacesInTheOrderTheFilesCameUnderFreeNames) {
  TempDir dir;
  auto p = std::make_shared<core::Placer>();
  // All three ask for the same name, so the number in each placed name shows the order.
  for (const char* c : {"eins", "zwei", "drei"}) p->add(arrived(dir.path(), "brief.txt", c));
  ASSERT_TRUE(drain(*p, true));
  const auto placed = p->placed();
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(base::lastElement(placed[0]), "brief.txt");
  EXPECT_EQ(base::lastElement(placed[1]), "brief (2).txt");
  EXPECT_EQ(base::lastElement(placed[2]), "brief (3).txt");
  EXPECT_EQ(contentOf(placed[0]), "eins");
  EXPECT_EQ(contentOf(placed[2]), "drei");
  EXPECT_EQ(entries(dir.path()), 3u) << "no hidden part file is left";
  EXPECT_EQ(p->waiting(), 0u);
}

TEST(Placer, ALoneFileIsPlacedWithoutAnyoneWaitingForIt) {
  // A sender that vanishes after a file was answered: the file still gets its name.
  TempDir dir;
  auto p = std::make_shared<core::Placer>();
  p->add(arrived(dir.path(), "allein.bin", "x"));
  // No drain() here: placing has to happen by itself, and the deadline turns a hang into a failed
  // test.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (p->placed().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(p->placed().size(), 1u);
  EXPECT_EQ(contentOf(p->placed()[0]), "x");
}

TEST(Placer, AFailureStopsTheRestAndLeavesNoPartFile) {
  TempDir parts;
  // This folder is never created, so moving a.txt into it must fail while its part file still lies
  // in parts.
  const std::string gone = base::joinPath(parts.path(), "entfernt");
  auto p = std::make_shared<core::Placer>();
  p->add(arrived(gone, "a.txt", "a", parts.path()));
  // The target of b.txt is fine, so only the failure before it can keep it from being placed.
  p->add(arrived(parts.path(), "b.txt", "b"));
  auto st = drain(*p, true);
  ASSERT_FALSE(st);
  EXPECT_TRUE(p->failure());
  EXPECT_TRUE(p->placed().empty());
  EXPECT_EQ(entries(parts.path()), 0u) << "both part files are removed";
  // Files that come after a failure are not placed either.
  p->add(arrived(parts.path(), "c.txt", "c"));
  EXPECT_FALSE(drain(*p, false));
  EXPECT_EQ(entries(parts.path()), 0u);
}
