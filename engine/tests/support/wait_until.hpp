#pragma once
// Polling for conditions that a server, a child process or the engine's own tasks make true: from a
// plain test thread (wait_until) or from a test's coroutine (co_wait_until), which waits on its
// executor's timer and so leaves the thread to the work it waits for.
//
// A limit only bounds how long a failure takes to show. A machine kept busy by other builds may be
// many times slower than a quiet one, and a correct engine must never fail there, so a wait for
// something that has to happen gets `patience`; a test that waits for an absence waits instead for
// an event that marks the point after which the absent thing would have happened.

#include <chrono>
#include <thread>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::testing {

// How long a test waits for what must happen before it gives up.
inline constexpr std::chrono::seconds patience{120};
// For a whole test body or operation that holds waits of its own: longer than each of them, so
// that the wait that did not end is the one reported.
inline constexpr std::chrono::seconds overall_patience{300};

// True once `condition` holds; false if it still fails after `limit`. A condition that costs
// (a walk of /proc, a request) may ask to be tried less often.
template <class Condition>
bool wait_until(Condition condition, std::chrono::nanoseconds limit = patience,
                std::chrono::nanoseconds interval = std::chrono::milliseconds(1)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

// The same from a coroutine; `condition` gives a bool or an awaitable<bool>, and runs on the
// coroutine's executor between pauses.
template <class Condition>
boost::asio::awaitable<bool> co_wait_until(Condition condition, std::chrono::nanoseconds limit = patience,
                                           std::chrono::nanoseconds interval = std::chrono::milliseconds(1)) {
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool holds = false;
    if constexpr (std::is_same_v<std::invoke_result_t<Condition&>, boost::asio::awaitable<bool>>) {
      holds = co_await condition();
    } else {
      holds = static_cast<bool>(condition());
    }
    if (holds) co_return true;
    if (std::chrono::steady_clock::now() > give_up) co_return false;
    pause.expires_after(interval);
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace corvane::testing
