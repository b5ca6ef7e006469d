#pragma once
// Runs a blocking call on the BlockingPool and resumes the awaiting coroutine on its own executor
// with the call's value; the io thread is free meanwhile.
//
// An exception thrown by the call is rethrown in the awaiting coroutine (the task boundary turns
// it into an error value); calls should return a Result instead. A cancelled wait resumes at once
// with boost::system::system_error(operation_aborted): the call itself cannot be interrupted, so it
// runs to its end on the pool, drops its value and only then releases what it captured.
//
// g++ 12 destroys the captures of a lambda temporary built inside a co_await expression twice, so
// name a capturing call before awaiting it:
//   auto read_record = [path = std::move(path)] { return read_file(path); };
//   Result<std::string> text = co_await run_blocking(pool, std::move(read_record));

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/blocking_pool.hpp"
#include "runtime/wait_queue.hpp"

namespace corvane::runtime {

namespace blocking_detail {

template <class Value>
using Handler = boost::asio::any_completion_handler<void(std::exception_ptr, std::optional<Value>)>;

// Resumes the waiter once: with the call's outcome, or with operation_aborted if it is cancelled first.
template <class Value>
class Completion {
 public:
  Completion(boost::asio::any_io_executor executor, Handler<Value> handler)
      : executor_(std::move(executor)), handler_(std::in_place, std::move(handler)) {}

  void complete(std::exception_ptr failure, std::optional<Value> value) {
    std::unique_lock lock(mutex_);
    if (!handler_) return;
    Handler<Value> handler(std::move(*handler_));
    handler_.reset();
    lock.unlock();
    resume(executor_, std::move(handler), std::move(failure), std::move(value));
  }

 private:
  std::mutex mutex_;
  boost::asio::any_io_executor executor_;
  std::optional<Handler<Value>> handler_;
};

template <class Value>
class Cancellation {
 public:
  explicit Cancellation(std::weak_ptr<Completion<Value>> completion) : completion_(std::move(completion)) {}

  void operator()(boost::asio::cancellation_type_t) const {
    if (auto completion = completion_.lock()) {
      completion->complete(
          std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)),
          std::nullopt);
    }
  }

 private:
  std::weak_ptr<Completion<Value>> completion_;
};

template <class Value, class F>
void start(BlockingPool& pool, boost::asio::any_io_executor executor, Handler<Value> handler, F call) {
  boost::asio::cancellation_slot slot = handler.get_cancellation_slot();
  auto completion = std::make_shared<Completion<Value>>(std::move(executor), std::move(handler));
  if (slot.is_connected()) slot.template emplace<Cancellation<Value>>(completion);
  boost::asio::post(pool.executor(), [completion, call = std::move(call)]() mutable {
    std::optional<Value> value;
    std::exception_ptr failure;
    try {
      if constexpr (std::is_same_v<Value, std::monostate>) {
        call();
        value.emplace();
      } else {
        value.emplace(call());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    completion->complete(std::move(failure), std::move(value));
  });
}

}  // namespace blocking_detail

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingPool& pool, F call) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_reference_v<R>, "a blocking call returns its value, not a reference into its own state");
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  [[maybe_unused]] std::optional<Value> value =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                           void(std::exception_ptr, std::optional<Value>)>(
          [&pool](auto handler, F call) {
            boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
            blocking_detail::start<Value>(pool, std::move(executor), blocking_detail::Handler<Value>(std::move(handler)),
                                          std::move(call));
          },
          boost::asio::use_awaitable, std::move(call));
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace corvane::runtime
