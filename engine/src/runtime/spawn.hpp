#pragma once
// Starts a task on its own strand of the runtime and returns its TaskHandle.
//
// The strand serialises the task with the cancellation that TaskHandle::cancel delivers, and with
// the completions of everything it awaits, so none of them race on the multi-threaded io_context.
//
//   auto loop = spawn(runtime.executor(), [&](CancellationToken stop) { return refresh_loop(stop); },
//                     "manifest refresh");
//   ...
//   loop.cancel();
//   Result<void> ended = co_await with_timeout(loop.wait(), 5s, "manifest refresh loop");

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/cancellation_token.hpp"
#include "runtime/task_handle.hpp"
#include "runtime/task_state.hpp"

namespace corvane::runtime {

namespace spawn_detail {

// Reports a task whose coroutine is destroyed unfinished (the runtime stopped under it, possibly
// before it ever ran) and lets go of the strand either way. A parameter of run_task rather than a
// local, so that it goes with the frame even when the frame never started.
template <class T>
class EndOfTask {
 public:
  explicit EndOfTask(std::shared_ptr<TaskState<T>> state) : state_(std::move(state)) {}
  EndOfTask(EndOfTask&& other) noexcept = default;
  EndOfTask& operator=(EndOfTask&&) = delete;
  ~EndOfTask() {
    if (!state_) return;
    if (!state_->done()) state_->finish(fail(state_->abandoned()));
    state_->release_strand();
  }

  TaskState<T>& state() const { return *state_; }

 private:
  std::shared_ptr<TaskState<T>> state_;
};

// Catches everything the task throws, so nothing escapes into the io_context.
template <class T>
boost::asio::awaitable<void> run_task(EndOfTask<T> end_of_task, boost::asio::awaitable<T> task) {
  TaskState<T>& state = end_of_task.state();
  std::optional<TaskOutput<T>> outcome;
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome.emplace();
    } else {
      outcome.emplace(co_await std::move(task));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) outcome.emplace(fail(state.describe(failure)));
  state.finish(std::move(*outcome));
}

// co_spawn's completion handler. It names the task's cancellation slot but no executor: with an
// associated executor co_spawn would park a copy of the strand in that slot, inside the task's
// state, which handles may keep alive past the io_context.
template <class T>
class TaskCompletion {
 public:
  using cancellation_slot_type = boost::asio::cancellation_slot;

  explicit TaskCompletion(std::shared_ptr<TaskState<T>> state) : state_(std::move(state)) {}

  cancellation_slot_type get_cancellation_slot() const noexcept { return state_->cancellation_slot(); }

  // run_task catches everything; this is only a backstop.
  void operator()(std::exception_ptr failure) {
    if (failure) state_->finish(fail(state_->describe(failure)));
  }

 private:
  std::shared_ptr<TaskState<T>> state_;
};

}  // namespace spawn_detail

// `token`, when given, is the one the task watches; cancel() then cancels it too.
template <class T>
TaskHandle<T> spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task,
                    std::string name = "task", CancellationToken token = {}) {
  auto state = std::make_shared<TaskState<T>>(boost::asio::make_strand(executor), std::move(name), std::move(token));
  boost::asio::co_spawn(state->strand(), spawn_detail::run_task(spawn_detail::EndOfTask<T>(state), std::move(task)),
                        spawn_detail::TaskCompletion<T>(state));
  return TaskHandle<T>(std::move(state));
}

// For tasks that stop on their own token: `make_task(token)` builds the task.
template <class MakeTask>
  requires std::invocable<MakeTask&, CancellationToken>
auto spawn(const boost::asio::any_io_executor& executor, MakeTask make_task, std::string name = "task") {
  CancellationToken token;
  return spawn(executor, make_task(token), std::move(name), token);
}

}  // namespace corvane::runtime
