/*
 * Tracks the lock as a reader count, a writing flag and one queue that holds readers and writers
 * together. read() and write() enter at once or park their handler; each release and each
 * cancelled wait then admits whoever may enter from the front. Admission changes the counters
 * under the mutex, while handlers are resumed after it is released. The guard passed to a resumed
 * handler stands for a share already counted, and giving it up leads back to release().
 */
#include "runtime/async_rw_lock.hpp"

#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/wait_queue.hpp"

namespace corvane::runtime {

struct AsyncRwLock::State : std::enable_shared_from_this<State> {
  using ReadHandler = boost::asio::any_completion_handler<void(boost::system::error_code, ReadGuard)>;
  using WriteHandler = boost::asio::any_completion_handler<void(boost::system::error_code, WriteGuard)>;
  using Waiting = Waiter<std::variant<ReadHandler, WriteHandler>>;

  mutable std::mutex mutex;
  // Never above zero while writing is true, since each path that admits checks the other side
  // first.
  std::size_t readers = 0;
  bool writing = false;
  WaitQueue<Waiting> waiters;

  // With the mutex held: takes the lock for every waiter that may enter now, in arrival order.
  std::vector<Waiting> admit_locked() {
    std::vector<Waiting> admitted;
    // With no holders and a queue of reader, reader, writer, reader, the first pass admits two
    // readers and stops at the writer with readers at 2. Once both have released, the next pass
    // admits the writer, and writing ends the loop with the last reader still queued.
    while (!writing && !waiters.empty()) {
      const bool wants_write = std::holds_alternative<WriteHandler>(waiters.front().handler);
      if (wants_write) {
        if (readers > 0) break;
        writing = true;
      } else {
        ++readers;
      }
      admitted.push_back(waiters.pop_front());
    }
    return admitted;
  }

  // Call without the mutex, and only with waiters from admit_locked(): the guards made here take
  // no lock themselves, they only own what was counted there.
  void wake(std::vector<Waiting>& admitted) {
    for (Waiting& waiter : admitted) {
      if (auto* reader = std::get_if<ReadHandler>(&waiter.handler)) {
        resume(waiter.executor, std::move(*reader), boost::system::error_code{}, ReadGuard(shared_from_this()));
      } else {
        resume(waiter.executor, std::move(std::get<WriteHandler>(waiter.handler)), boost::system::error_code{},
               WriteGuard(shared_from_this()));
      }
    }
  }

  template <class Handler>
  void start(bool exclusive, boost::asio::any_io_executor executor, Handler handler) {
    // Read before the handler is moved into the queue.
    const boost::asio::cancellation_slot slot = handler.get_cancellation_slot();
    {
      std::lock_guard lock(mutex);
      // A non-empty queue holds back newcomers of both kinds, even a reader that could share the
      // lock with the current readers.
      const bool may_enter = !writing && waiters.empty() && (!exclusive || readers == 0);
      if (!may_enter) {
        const WaitId id = waiters.next_id();
        // Connected while the mutex is held, so a cancel_waiter() call from another thread cannot
        // look for the id before the push below has stored it.
        connect_cancellation(slot, weak_from_this(), id);
        waiters.push(id, Waiting{std::move(executor), std::variant<ReadHandler, WriteHandler>(
                                                          std::in_place_type<Handler>, std::move(handler))});
        return;
      }
      if (exclusive) {
        writing = true;
      } else {
        ++readers;
      }
    }
    using GuardType = std::conditional_t<std::is_same_v<Handler, WriteHandler>, WriteGuard, ReadGuard>;
    resume(executor, std::move(handler), boost::system::error_code{}, GuardType(shared_from_this()));
  }

  void release(bool exclusive) {
    std::unique_lock lock(mutex);
    if (exclusive) {
      writing = false;
    } else {
      --readers;
    }
    // When one of three readers leaves, readers drops to 2 and a writer at the front stays queued;
    // the last one to leave lets it in.
    std::vector<Waiting> admitted = admit_locked();
    lock.unlock();
    wake(admitted);
  }

  void cancel_waiter(WaitId id) {
    std::unique_lock lock(mutex);
    std::optional<Waiting> cancelled = waiters.take(id);
    // The waiter was already admitted and will get its guard, so the cancellation has nothing left
    // to undo.
    if (!cancelled) return;
    // A cancelled writer at the front may have been holding back the readers behind it.
    std::vector<Waiting> admitted = admit_locked();
    lock.unlock();
    const auto aborted = make_error_code(boost::asio::error::operation_aborted);
    if (auto* reader = std::get_if<ReadHandler>(&cancelled->handler)) {
      // The guard is empty because a queued waiter was never counted; a real one would release a
      // share it does not hold.
      resume(cancelled->executor, std::move(*reader), aborted, ReadGuard());
    } else {
      resume(cancelled->executor, std::move(std::get<WriteHandler>(cancelled->handler)), aborted, WriteGuard());
    }
    wake(admitted);
  }
};

void AsyncRwLock::release(State& state, bool exclusive) noexcept { state.release(exclusive); }

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<State>()) {}

boost::asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code, ReadGuard)>(
      [state = state_](auto handler) {
        boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
        state->start(false, std::move(executor), State::ReadHandler(std::move(handler)));
      },
      boost::asio::use_awaitable);
}

boost::asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code, WriteGuard)>(
      [state = state_](auto handler) {
        boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
        state->start(true, std::move(executor), State::WriteHandler(std::move(handler)));
      },
      boost::asio::use_awaitable);
}

AsyncRwLock::ReadGuard AsyncRwLock::try_read() {
  std::lock_guard lock(state_->mutex);
  // Same test as for a queued read, so this call cannot slip past a waiting writer.
  if (state_->writing || !state_->waiters.empty()) return ReadGuard();
  ++state_->readers;
  return ReadGuard(state_);
}

std::size_t AsyncRwLock::readers() const {
  std::lock_guard lock(state_->mutex);
  return state_->readers;
}

bool AsyncRwLock::is_writing() const {
  std::lock_guard lock(state_->mutex);
  return state_->writing;
}

std::size_t AsyncRwLock::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace corvane::runtime
