#pragma once
// What wakes the reconcile loop for an early cycle besides its tick: a manifest change, a
// user's start or stop, a finished download, an instance's end, and the time a restart the policy
// delayed becomes due. Wakes are coalesced: however many come, at most one cycle waits for them,
// and a cycle that begins takes every wake until then. Safe from any thread; copies share one state.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "runtime/async_event.hpp"

namespace corvane::reconciler::reconciler {

class LoopWake {
 public:
  explicit LoopWake(boost::asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

  void wake() const {
    std::lock_guard lock(state_->mutex);
    state_->event.set();
  }

  // A wake at `when` (at once when it has passed); only the earliest one asked for is kept, later
  // ones are asked again by the cycle it brings.
  void wake_at(std::chrono::steady_clock::time_point when) const {
    std::lock_guard lock(state_->mutex);
    if (state_->due && *state_->due <= when) return;
    state_->due = when;
    // Replaces (and cancels) a later one.
    state_->timer.expires_at(when);
    state_->timer.async_wait([weak = std::weak_ptr<State>(state_), when](const boost::system::error_code& error) {
      if (error) return;
      const std::shared_ptr<State> state = weak.lock();
      if (!state) return;
      std::lock_guard lock(state->mutex);
      if (state->due == when) state->due.reset();
      state->event.set();
    });
  }

  // Completes once a wake is pending (at once when one is); cancellable.
  boost::asio::awaitable<void> wait() const {
    runtime::AsyncEvent event;
    {
      std::lock_guard lock(state_->mutex);
      event = state_->event;
    }
    co_await event.wait();
  }
  // As wait(), with a cancelled wait's operation_aborted as its value instead of thrown.
  boost::asio::awaitable<boost::system::error_code> wait_settled() const {
    runtime::AsyncEvent event;
    {
      std::lock_guard lock(state_->mutex);
      event = state_->event;
    }
    co_return co_await event.wait_settled();
  }

  // A cycle begins: the wakes until now are taken care of by it.
  void consume() const {
    std::lock_guard lock(state_->mutex);
    if (state_->event.is_set()) state_->event = runtime::AsyncEvent();
  }

  bool pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->event.is_set();
  }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor executor) : timer(std::move(executor)) {}
    std::mutex mutex;
    runtime::AsyncEvent event;
    // The timer is used only under the mutex.
    boost::asio::steady_timer timer;
    std::optional<std::chrono::steady_clock::time_point> due;
  };
  std::shared_ptr<State> state_;
};

}  // namespace corvane::reconciler::reconciler
