#pragma once
// Asks a long-running loop to stop. Cheap to copy (copies share one state) and safe from any thread;
// a loop waits on it next to its timer: `co_await (timer.async_wait(use_awaitable) || token.cancelled())`.

#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include "runtime/async_event.hpp"

namespace corvane::runtime {

class CancellationToken {
 public:
  void cancel() const { event_.set(); }
  bool is_cancelled() const noexcept { return event_.is_set(); }

  // Completes when cancel() is called, at once if it already was; see AsyncEvent::wait.
  boost::asio::awaitable<void> cancelled() const { return event_.wait(); }
  // As cancelled(), with a cancelled wait's operation_aborted as its value; see AsyncEvent::wait_settled.
  boost::asio::awaitable<boost::system::error_code> cancelled_settled() const { return event_.wait_settled(); }

  // How many coroutines are suspended in cancelled(); for diagnostics and tests.
  std::size_t waiting() const { return event_.waiting(); }

 private:
  AsyncEvent event_;
};

}  // namespace corvane::runtime
