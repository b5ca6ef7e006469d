#pragma once
// A bound, listening TCP socket. Binding happens before a server reports that it runs, so a port
// that is taken fails the caller instead of a background task.

#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "error/result.hpp"

namespace corvane::http {

inline constexpr int kListenBacklog = 1024;

class Listener {
 public:
  // Address reuse on (sockets lingering after a close do not block the bind); close-on-exec.
  // Fails with the Io kind carrying the operating system's error.
  static Result<Listener> bind(const boost::asio::any_io_executor& executor,
                               const boost::asio::ip::tcp::endpoint& endpoint, int backlog = kListenBacklog);

  boost::asio::ip::tcp::acceptor& acceptor() noexcept { return acceptor_; }
  // The bound address; with port 0 requested, the port the system chose.
  boost::asio::ip::tcp::endpoint local_endpoint() const;

 private:
  explicit Listener(boost::asio::ip::tcp::acceptor acceptor) : acceptor_(std::move(acceptor)) {}

  boost::asio::ip::tcp::acceptor acceptor_;
};

// Children must not inherit the engine's sockets.
void set_close_on_exec(int fd) noexcept;

// "1.2.3.4:80", "[::1]:80".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace corvane::http
