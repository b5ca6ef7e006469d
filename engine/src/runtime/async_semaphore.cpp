/*
 * Counts free permits and queues the acquirers that find none. A Permit holds a pointer to the
 * shared state, and releasing it either hands the permit to the first waiter or raises the count.
 * The count rises only when the queue is empty, so while anyone waits it is zero. Permits are
 * built and handlers resumed outside the mutex.
 */
#include "runtime/async_semaphore.hpp"

#include <mutex>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/wait_queue.hpp"

namespace corvane::runtime {

struct AsyncSemaphore::State : std::enable_shared_from_this<State> {
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, Permit)>;

  explicit State(std::size_t permits) : available(permits) {}

  mutable std::mutex mutex;
  std::size_t available;
  WaitQueue<Waiter<Handler>> waiters;

  void start_acquire(boost::asio::any_io_executor executor, Handler handler) {
    // Must come before the handler is moved into the queue.
    const boost::asio::cancellation_slot slot = handler.get_cancellation_slot();
    {
      std::lock_guard lock(mutex);
      if (available == 0 || !waiters.empty()) {
        const WaitId id = waiters.next_id();
        // The mutex is held from here through the push, so a concurrent cancel_waiter() finds the
        // id in place.
        connect_cancellation(slot, weak_from_this(), id);
        waiters.push(id, Waiter<Handler>{std::move(executor), std::move(handler)});
        return;
      }
      --available;
    }
    resume(executor, std::move(handler), boost::system::error_code{}, Permit(shared_from_this()));
  }

  std::optional<Permit> try_acquire() {
    {
      std::lock_guard lock(mutex);
      if (available == 0 || !waiters.empty()) return std::nullopt;
      --available;
    }
    return Permit(shared_from_this());
  }

  void release() {
    // The permit passes straight to the first waiter, so a newcomer cannot overtake the queue.
    std::optional<Waiter<Handler>> next = [&]() -> std::optional<Waiter<Handler>> {
      std::lock_guard lock(mutex);
      if (waiters.empty()) {
        // With two permits out and one waiter, the first release leaves available at 0 and serves
        // the waiter; the second finds the queue empty and makes it 1.
        ++available;
        return std::nullopt;
      }
      return waiters.pop_front();
    }();
    if (next) resume(next->executor, std::move(next->handler), boost::system::error_code{}, Permit(shared_from_this()));
  }

  void cancel_waiter(WaitId id) {
    std::optional<Waiter<Handler>> waiter = [&] {
      std::lock_guard lock(mutex);
      return waiters.take(id);
    }();
    // Nothing is found if release() has already popped this waiter, which then receives its
    // permit. Otherwise the count needs no change, as a queued waiter holds none.
    if (waiter) {
      resume(waiter->executor, std::move(waiter->handler), make_error_code(boost::asio::error::operation_aborted),
             Permit());
    }
  }
};

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // The permit held so far goes back first; overwriting state_ alone would lose it and shrink
    // the semaphore for good.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncSemaphore::Permit::~Permit() { release(); }

void AsyncSemaphore::Permit::release() noexcept {
  // Moving the pointer out leaves state_ null, so a second release, or the destructor after an
  // explicit one, does nothing.
  if (std::shared_ptr<State> state = std::move(state_)) state->release();
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_shared<State>(permits)) {}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() { return state_->try_acquire(); }

boost::asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(boost::system::error_code, Permit)>(
      [state = state_](auto handler) {
        boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
        state->start_acquire(std::move(executor), std::move(handler));
      },
      boost::asio::use_awaitable);
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

std::size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace corvane::runtime
