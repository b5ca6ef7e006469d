#pragma once
// What a spawned task shares with its handles: its name, how to cancel it, and how it ended.
// The task keeps this alive while it runs, so dropping every handle neither cancels nor leaks it.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "error/result.hpp"
#include "runtime/async_event.hpp"
#include "runtime/cancellation_token.hpp"

namespace corvane::runtime {

// A task of type T ends as Result<T>; a task that already returns a Result is not wrapped twice.
template <class T>
struct TaskOutputOf {
  using type = Result<T>;
};
template <class U>
struct TaskOutputOf<Result<U>> {
  using type = Result<U>;
};
template <class T>
using TaskOutput = typename TaskOutputOf<T>::type;

class TaskControl : public std::enable_shared_from_this<TaskControl> {
 public:
  TaskControl(boost::asio::any_io_executor strand, std::string name, CancellationToken token);
  virtual ~TaskControl() = default;

  const std::string& name() const noexcept { return name_; }
  boost::asio::any_io_executor strand() const;
  // Where the task listens for cancellation; connected once, when it is spawned.
  boost::asio::cancellation_slot cancellation_slot() const { return signal_.slot(); }

  // Cancels the task's token and, on the task's strand, the operation it is awaiting.
  void cancel();
  bool done() const noexcept { return done_.is_set(); }
  boost::asio::awaitable<void> finished() const { return done_.wait(); }

  // The error a task that ended with `failure` reports: "task 'NAME' failed: WHAT", or
  // "task 'NAME' was cancelled" when it unwound because cancel() was called.
  CorvaneError describe(std::exception_ptr failure) const;
  // The error of a task whose coroutine was destroyed before it ended (the runtime stopped).
  CorvaneError abandoned() const;

  // Once the coroutine is gone the strand is not needed, and it must not outlive its io_context,
  // which handles may well do.
  void release_strand();

 protected:
  void mark_done() { done_.set(); }

 private:
  mutable std::mutex strand_mutex_;
  boost::asio::any_io_executor strand_;
  std::string name_;
  CancellationToken token_;
  AsyncEvent done_;
  std::atomic<bool> cancel_requested_{false};
  // Emitted only on the strand: a cancellation signal is not thread-safe.
  mutable boost::asio::cancellation_signal signal_;
};

template <class T>
class TaskState final : public TaskControl {
 public:
  using TaskControl::TaskControl;

  // The first outcome wins; the task reports once.
  void finish(TaskOutput<T> outcome) {
    {
      std::lock_guard lock(mutex_);
      if (outcome_) return;
      outcome_.emplace(std::move(outcome));
    }
    mark_done();
  }

  // Only after finished() has completed.
  TaskOutput<T> outcome() const {
    std::lock_guard lock(mutex_);
    return *outcome_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<TaskOutput<T>> outcome_;
};

}  // namespace corvane::runtime
