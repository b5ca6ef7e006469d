#pragma once
// The open connections of one server, so that its shutdown can reach every one of them and, when
// asked, wait until the last has ended.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/connection_control.hpp"
#include "runtime/async_event.hpp"

namespace corvane::http {

class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
 public:
  using Id = std::uint64_t;

  // Registers a connection running on `strand`. Nothing (0) once the shutdown has begun: the
  // caller then closes the connection at once.
  Id add(std::shared_ptr<ConnectionControl> control, boost::asio::any_io_executor strand);
  void remove(Id id);

  // Asks every registered connection, on its own strand, to close gracefully; `notify` is called
  // there for each. Later add() calls are refused.
  void close_all(std::function<void(const std::string& peer)> notify);

  // Closes every registered connection at once, on its own strand, with a reset: what it had
  // still to send is dropped, and its port is free once it is closed. After close_all().
  void abort_all();

  // Completes once close_all() has run and no connection is left.
  boost::asio::awaitable<void> drained() const { return drained_.wait(); }
  std::size_t size() const;

 private:
  struct Entry {
    std::weak_ptr<ConnectionControl> control;
    boost::asio::any_io_executor strand;
  };

  void mark_drained_if_empty();  // with mutex_ held

  mutable std::mutex mutex_;
  std::map<Id, Entry> entries_;
  Id next_id_ = 1;
  bool closing_ = false;
  runtime::AsyncEvent drained_;
};

}  // namespace corvane::http
