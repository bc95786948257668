#pragma once
// Starting coroutines so that nothing they throw goes unnoticed: asio::detached
// would drop it, leaving a transfer "läuft" for ever or a loop silently ended.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <functional>
#include <string>

namespace core {

// Told what a task threw, so that what it owned can be marked failed.
using OnThrow = std::function<void(const std::string& what)>;

// The text of a thrown exception.
std::string describe(std::exception_ptr e);

// Writes "where: what" to standard error, then calls onThrow (if any); a throw from
// onThrow is reported the same way and goes no further.
void reportThrow(const char* where, std::exception_ptr e, const OnThrow& onThrow);

// Runs task on ex. A throw ends the task only: it is reported with where, and
// onThrow runs on ex after the task's frame is gone.
template <class Executor>
void spawn(const Executor& ex, boost::asio::awaitable<void> task, const char* where, OnThrow onThrow = {}) {
  boost::asio::co_spawn(ex, std::move(task),
                        boost::asio::bind_executor(ex, [where, onThrow = std::move(onThrow)](std::exception_ptr e) {
                          if (e) reportThrow(where, e, onThrow);
                        }));
}

// The record's text when its task threw.
std::string thrownError(const std::string& what);

}  // namespace core
