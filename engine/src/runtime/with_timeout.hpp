#pragma once
// Bounds an operation by a time limit. On expiry the operation is cancelled and unwound (its
// coroutine frame and whatever it held are gone once this returns) and the result is a Timeout
// error carrying `message`. An exception from the operation is rethrown, not turned into an error.
//
// The limit is honoured as long as the operation reacts to cancellation, as every Asio operation
// and every primitive here does; run_blocking resumes at once and leaves its call running.

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "error/result.hpp"
#include "runtime/timer_expiry.hpp"

namespace corvane::runtime {

namespace timeout_detail {

template <class T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// How the operation ended, an exception included: `||` waits for the first *success*, so an
// operation that threw would otherwise keep the race going until the timer fired. A struct, not a
// variant: `||` would splice a variant's alternatives into its own result.
template <class T>
struct Settled {
  std::optional<Value<T>> value;
  std::exception_ptr failure;
};

template <class T>
boost::asio::awaitable<Settled<T>> settle(boost::asio::awaitable<T> operation) {
  Settled<T> settled;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(operation);
      settled.value.emplace();
    } else {
      settled.value.emplace(co_await std::move(operation));
    }
  } catch (...) {
    settled.failure = std::current_exception();
  }
  co_return settled;
}

// The operation's value, or nothing when the limit came first.
template <class T>
boost::asio::awaitable<std::optional<Value<T>>> race(boost::asio::awaitable<T> operation,
                                                     std::chrono::nanoseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, limit);
  auto first = co_await (settle(std::move(operation)) || timer_expiry(deadline));
  if (first.index() == 1) {
    rethrow_cancellation(std::get<1>(first));
    co_return std::nullopt;
  }
  Settled<T>& settled = std::get<0>(first);
  if (settled.failure) std::rethrow_exception(settled.failure);
  co_return std::move(settled.value);
}

}  // namespace timeout_detail

template <class T>
boost::asio::awaitable<Result<T>> with_timeout(boost::asio::awaitable<T> operation, std::chrono::nanoseconds limit,
                                               std::string message) {
  auto value = co_await timeout_detail::race(std::move(operation), limit);
  if (!value) co_return fail(CorvaneError::timeout(std::move(message)));
  if constexpr (std::is_void_v<T>) {
    co_return Result<void>{};
  } else {
    co_return Result<T>(std::move(*value));
  }
}

// An operation that already returns a Result keeps its own error; the time-out is one more.
template <class T>
boost::asio::awaitable<Result<T>> with_timeout(boost::asio::awaitable<Result<T>> operation,
                                               std::chrono::nanoseconds limit, std::string message) {
  auto value = co_await timeout_detail::race(std::move(operation), limit);
  if (!value) co_return fail(CorvaneError::timeout(std::move(message)));
  co_return std::move(*value);
}

}  // namespace corvane::runtime
