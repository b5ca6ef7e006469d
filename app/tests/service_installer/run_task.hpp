#pragma once
// Runs one coroutine to its end on a runtime from a plain test thread.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.hpp"

namespace app_services_test {

template <class T>
T run_app_task(corvane::runtime::Runtime& runtime, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
}

}  // namespace app_services_test
