#pragma once
// The deadline of an HTTP/1.1 connection's current wait: when it passes, the socket's
// operations are cancelled and the connection learns why from expired().
//
// Setting the deadline is a store: the timer is never moved for it. The timer instead wakes at the
// deadline or after `step` (the shortest of the connection's limits), whichever comes first, and
// looks again; since no limit is shorter than `step`, a deadline set later can never fall before
// the timer's next wake. A connection thus pays for its deadlines with one timer wait per `step`,
// not one per read or write.

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::http {

class ConnectionDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Wait { None, Head, Body, Idle, Send };

  ConnectionDeadline(boost::asio::ip::tcp::socket& socket, Clock::duration step)
      : socket_(socket), timer_(socket.get_executor()), step_(step) {}

  // The wait `wait` may last `limit` from now.
  void set(Wait wait, Clock::duration limit) {
    deadline_ = Clock::now() + limit;
    wait_ = wait;
  }
  // No deadline: a handler is running.
  void clear() noexcept {
    deadline_ = Clock::time_point::max();
    wait_ = Wait::None;
  }
  Wait waiting_for() const noexcept { return wait_; }
  // The wait whose deadline passed, or None.
  Wait expired() const noexcept { return expired_; }

  // Runs beside the connection until it is cancelled.
  boost::asio::awaitable<void> watch() {
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline_) {
        // Again at every wake while it stays passed: the connection may not have been waiting on
        // the socket at the first.
        expired_ = wait_;
        boost::system::error_code ignored;
        socket_.cancel(ignored);
        timer_.expires_at(now + step_);
      } else {
        timer_.expires_at(deadline_ - now < step_ ? deadline_ : now + step_);
      }
      auto [ec] = co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
    }
  }

 private:
  boost::asio::ip::tcp::socket& socket_;
  boost::asio::steady_timer timer_;
  const Clock::duration step_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Wait wait_ = Wait::None;
  Wait expired_ = Wait::None;
};

}  // namespace corvane::http
