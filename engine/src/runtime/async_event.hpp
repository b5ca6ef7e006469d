#pragma once
// A one-shot flag that coroutines can wait for: once set it stays set and wakes every waiter, also
// those that start waiting later. Copies share one state; every member is safe from any thread.

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace corvane::runtime {

class AsyncEvent {
 public:
  AsyncEvent();

  void set() const;
  bool is_set() const noexcept;

  // Completes once the event is set (at once if it already is). A cancelled wait leaves the queue
  // and throws boost::system::system_error(operation_aborted), as Asio operations do.
  boost::asio::awaitable<void> wait() const;
  // As wait(), but a cancelled wait completes with operation_aborted instead of throwing it: the
  // loser of an awaitable-operator race is cancelled every time, and a throw each time is most of
  // what a wait costs.
  boost::asio::awaitable<boost::system::error_code> wait_settled() const;

  // How many coroutines are suspended in wait(); for diagnostics and tests.
  std::size_t waiting() const;

 private:
  struct State;
  // Both waits, told apart by their completion token; defined and used in the source file alone.
  template <class Token>
  auto initiate_wait(Token token) const;
  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime
