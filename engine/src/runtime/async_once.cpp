/*
 * Checks the flag, queues on the mutex, then checks again because an earlier holder may have set
 * it.
 */
#include "runtime/async_once.hpp"

#include <utility>

namespace corvane::runtime {

boost::asio::awaitable<void> AsyncOnce::call_once(Init init) {
  if (is_set()) co_return;
  AsyncMutex::Guard guard = co_await mutex_.lock();
  if (is_set()) co_return;
  co_await init();
  set_.store(true, std::memory_order_release);
}

}  // namespace corvane::runtime
