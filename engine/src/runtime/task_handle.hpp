#pragma once
// The one way the engine keeps track of a spawned task (it never uses `detached`): await its
// outcome, see whether it has ended, or cancel it. Copies refer to the same task; destroying them
// does not cancel it.

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/task_state.hpp"

namespace corvane::runtime {

template <class T>
class TaskHandle {
 public:
  using Output = TaskOutput<T>;

  explicit TaskHandle(std::shared_ptr<TaskState<T>> state) : state_(std::move(state)) {}

  const std::string& name() const noexcept { return state_->name(); }
  bool done() const noexcept { return state_->done(); }

  // Asks the task to stop: its token is cancelled and the operation it awaits is aborted, so it
  // unwinds at its next suspension point. Safe from any thread, any number of times.
  void cancel() const { state_->cancel(); }

  // The task's outcome once it has ended; an exception that ended it arrives as a Process error
  // (see TaskControl::describe). Cancelling this wait leaves the task running. Each wait gets a
  // copy of the outcome, so T must be copyable.
  boost::asio::awaitable<Output> wait() const { return wait_for(state_); }

 private:
  // Static so that the wait owns the state: `this` may be gone before the awaitable is awaited.
  static boost::asio::awaitable<Output> wait_for(std::shared_ptr<TaskState<T>> state) {
    co_await state->finished();
    co_return state->outcome();
  }

  std::shared_ptr<TaskState<T>> state_;
};

}  // namespace corvane::runtime
