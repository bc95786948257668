/*
 * Checks that an exception leaving a spawned coroutine reaches the owner's callback as text and
 * never escapes io.run(), while other tasks on the same context still run.
 */
#include "core/task.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <stdexcept>
#include <vector>

namespace {

boost::asio::awaitable<void> throwing() {
  throw std::runtime_error("kaputt");
  // Makes this a coroutine; without it the throw would happen at the call, before spawn has a
  // task.
  co_return;
}

boost::asio::awaitable<void> fine(bool& ran) {
  ran = true;
  co_return;
}

}  // namespace

TEST(Spawn, AThrowReachesTheOwnerAndEndsOnlyTheTask) {
  boost::asio::io_context io;
  std::vector<std::string> told;
  bool ran = false;
  core::spawn(io.get_executor(), throwing(), "Test", [&](const std::string& what) { told.push_back(what); });
  core::spawn(io.get_executor(), fine(ran), "Test", [&](const std::string& what) { told.push_back("fine: " + what); });
  EXPECT_NO_THROW(io.run());
  EXPECT_TRUE(ran);
  EXPECT_EQ(told, std::vector<std::string>{"kaputt"});
}

TEST(Spawn, AnOwnerThatThrowsDoesNotEndTheThread) {
  boost::asio::io_context io;
  bool ran = false;
  // The callback throws an int, so catching std::exception alone would not be enough.
  core::spawn(io.get_executor(), throwing(), "Test", [](const std::string&) { throw 7; });
  core::spawn(io.get_executor(), fine(ran), "Test");
  EXPECT_NO_THROW(io.run());
  EXPECT_TRUE(ran);
}

TEST(Spawn, Describe) {
  EXPECT_EQ(core::describe(std::make_exception_ptr(std::logic_error("weg"))), "weg");
  // An int carries no message, so a fixed text stands in.
  EXPECT_EQ(core::describe(std::make_exception_ptr(42)), "unbekannte Ausnahme");
  EXPECT_EQ(core::thrownError("weg"), "interner Fehler: weg");
}
