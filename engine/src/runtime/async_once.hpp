#pragma once
// A cell that is set once, by the first initialisation that runs to its end. Concurrent callers
// wait for the one that is running; when it is cancelled or throws, the cell stays unset and the
// next caller runs its own initialisation.

#include <atomic>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "runtime/async_mutex.hpp"

namespace corvane::runtime {

class AsyncOnce {
 public:
  using Init = std::function<boost::asio::awaitable<void>()>;

  bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }

  // Runs `init` unless the cell is set, one caller at a time, and sets the cell once it returns.
  // An exception from `init` (operation_aborted for a cancelled caller) propagates unchanged.
  boost::asio::awaitable<void> call_once(Init init);

 private:
  AsyncMutex mutex_;
  std::atomic<bool> set_{false};
};

}  // namespace corvane::runtime
