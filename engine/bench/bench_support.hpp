#pragma once
// What the benchmark programs share: running a coroutine to its end from the benchmark's own thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.hpp"

namespace corvane::bench {

// On a strand of its own, as the runtime's cancellation requires; blocks until it has finished.
template <class T>
T run_to_end(runtime::Runtime& runtime, boost::asio::awaitable<T> operation) {
  return boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), std::move(operation),
                               boost::asio::use_future)
      .get();
}

}  // namespace corvane::bench
