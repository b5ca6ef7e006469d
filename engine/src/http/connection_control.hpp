#pragma once
// What the server shares with one connection's task: the socket, and the means to ask the
// connection to close gracefully. Everything here is touched only on the connection's strand.

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace corvane::http {

class ConnectionControl {
 public:
  ConnectionControl(boost::asio::ip::tcp::socket socket, std::string peer)
      : socket_(std::move(socket)), peer_(std::move(peer)) {}

  boost::asio::ip::tcp::socket& socket() noexcept { return socket_; }
  const std::string& peer() const noexcept { return peer_; }

  // Between requests (waiting for the first byte of the next head) a connection is idle: a
  // graceful close ends it at once. Otherwise it closes after the response in progress.
  void set_idle(bool idle) noexcept { idle_ = idle; }
  bool closing() const noexcept { return closing_; }

  // Ends the connection now: the socket is closed with a reset (no FIN_WAIT with unsent data
  // holding the port), and every operation waiting on it ends with an error.
  void abort() noexcept {
    closing_ = true;
    aborted_ = true;
    boost::system::error_code ignored;
    socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }
  bool aborted() const noexcept { return aborted_; }

  // A protocol that closes in steps of its own (HTTP/2's GOAWAY) takes the graceful close over:
  // while a hook is set, it runs instead of the idle cancel.
  void set_close_hook(std::function<void()> hook) { close_hook_ = std::move(hook); }

  // On the connection's strand. True the first time.
  bool begin_graceful_close() {
    if (closing_) return false;
    closing_ = true;
    if (close_hook_) {
      close_hook_();
    } else if (idle_) {
      boost::system::error_code ignored;
      socket_.cancel(ignored);
    }
    return true;
  }

 private:
  boost::asio::ip::tcp::socket socket_;
  std::string peer_;
  bool idle_ = false;
  bool closing_ = false;
  bool aborted_ = false;
  std::function<void()> close_hook_;
};

}  // namespace corvane::http
