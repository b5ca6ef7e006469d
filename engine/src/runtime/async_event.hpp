#pragma once
// A one-shot flag that coroutines can wait for: once set it stays set and wakes every waiter, also
// those that start waiting later. Copies share one state; every member is safe from any thread.

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace corvane::runtime {

class AsyncEvent {
 public:
  AsyncEvent();

  void set() const;
  bool is_set() const noexcept;

  // Completes once the event is set (at once if it already is). A cancelled wait leaves the queue
  // and throws boost::system::system_error(operation_aborted), as Asio operations do.
  boost::asio::awaitable<void> wait() const;

  // How many coroutines are suspended in wait(); for diagnostics and tests.
  std::size_t waiting() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime
