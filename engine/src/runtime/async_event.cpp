/*
 * Keeps a flag and a queue of suspended waiters in one shared state. A wait either completes at
 * once because the flag is set or parks its handler in the queue, from which set() or a
 * cancellation later removes it. Whoever removes a handler under the mutex is the one to resume
 * it, so it is resumed once.
 */
#include "runtime/async_event.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/wait_queue.hpp"

namespace corvane::runtime {

struct AsyncEvent::State : std::enable_shared_from_this<State> {
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  mutable std::mutex mutex;
  std::atomic<bool> is_set{false};
  WaitQueue<Waiter<Handler>> waiters;

  void set() {
    std::vector<Waiter<Handler>> woken;
    {
      std::lock_guard lock(mutex);
      // The first set() alone drains the queue; later calls find the flag already true and return.
      if (is_set.exchange(true)) return;
      woken.reserve(waiters.size());
      while (!waiters.empty()) woken.push_back(waiters.pop_front());
    }
    // Resumed after the mutex is released, so nothing that resume runs can meet the lock still
    // held.
    for (Waiter<Handler>& waiter : woken) {
      resume(waiter.executor, std::move(waiter.handler), boost::system::error_code{});
    }
  }

  void start_wait(boost::asio::any_io_executor executor, Handler handler) {
    // Fetched first, because the handler is moved into the queue below.
    const boost::asio::cancellation_slot slot = handler.get_cancellation_slot();
    {
      std::lock_guard lock(mutex);
      // Checked under the mutex that set() holds while it flips the flag and drains the queue;
      // otherwise a waiter could be queued just after the drain and never wake.
      if (!is_set.load()) {
        const WaitId id = waiters.next_id();
        connect_cancellation(slot, weak_from_this(), id);
        waiters.push(id, Waiter<Handler>{std::move(executor), std::move(handler)});
        return;
      }
    }
    resume(executor, std::move(handler), boost::system::error_code{});
  }

  void cancel_waiter(WaitId id) {
    std::optional<Waiter<Handler>> waiter = [&] {
      std::lock_guard lock(mutex);
      return waiters.take(id);
    }();
    // Empty when set() took the waiter first; the wait then completes normally.
    if (waiter) {
      resume(waiter->executor, std::move(waiter->handler), make_error_code(boost::asio::error::operation_aborted));
    }
  }
};

AsyncEvent::AsyncEvent() : state_(std::make_shared<State>()) {}

void AsyncEvent::set() const { state_->set(); }

bool AsyncEvent::is_set() const noexcept { return state_->is_set.load(std::memory_order_acquire); }

template <class Token>
auto AsyncEvent::initiate_wait(Token token) const {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [state = state_](auto handler) {
        boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
        state->start_wait(std::move(executor), std::move(handler));
      },
      token);
}

boost::asio::awaitable<void> AsyncEvent::wait() const { return initiate_wait(boost::asio::use_awaitable); }

boost::asio::awaitable<boost::system::error_code> AsyncEvent::wait_settled() const {
  auto [error] = co_await initiate_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return error;
}

std::size_t AsyncEvent::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace corvane::runtime
