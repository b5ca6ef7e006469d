#pragma once
// Many readers or one writer, for state that coroutines read often and change rarely (the instance
// record cache, the desired manifest). Guards may be held across co_await and release on destruction.

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace corvane::runtime {

// Waiters are admitted in arrival order, consecutive readers together. A reader that arrives while a
// writer waits queues behind that writer, so a stream of readers cannot starve writers.
class AsyncRwLock {
  struct State;

  template <bool Exclusive>
  class Guard {
   public:
    Guard() noexcept = default;
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Guard() { unlock(); }

    explicit operator bool() const noexcept { return state_ != nullptr; }
    // Releases the lock now instead of at destruction.
    void unlock() noexcept {
      if (std::shared_ptr<State> state = std::move(state_)) release(*state, Exclusive);
    }

   private:
    friend class AsyncRwLock;
    friend struct AsyncRwLock::State;
    explicit Guard(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  static void release(State& state, bool exclusive) noexcept;

 public:
  using ReadGuard = Guard<false>;
  using WriteGuard = Guard<true>;

  AsyncRwLock();

  // A cancelled wait leaves the queue without taking the lock and throws
  // boost::system::system_error(operation_aborted); waiters it was holding back move on.
  boost::asio::awaitable<ReadGuard> read();
  boost::asio::awaitable<WriteGuard> write();
  // The read lock when read() would admit at once (no writer holds it or waits for it), without a
  // suspension; an empty guard otherwise.
  ReadGuard try_read();

  std::size_t readers() const;
  bool is_writing() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime
