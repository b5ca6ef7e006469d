#pragma once
// Mutual exclusion for coroutines: the guard may be held across co_await, unlike a std::mutex.

#include <boost/asio/awaitable.hpp>

#include "runtime/async_semaphore.hpp"

namespace corvane::runtime {

class AsyncMutex {
 public:
  using Guard = AsyncSemaphore::Permit;

  // Served in arrival order; a cancelled lock() leaves the queue and throws operation_aborted.
  boost::asio::awaitable<Guard> lock() { return semaphore_.acquire(); }

  // The guard at once, or none while the mutex is held or waited for.
  std::optional<Guard> try_lock() { return semaphore_.try_acquire(); }

  bool is_locked() const { return semaphore_.available() == 0; }
  std::size_t waiting() const { return semaphore_.waiting(); }

 private:
  AsyncSemaphore semaphore_{1};
};

}  // namespace corvane::runtime
