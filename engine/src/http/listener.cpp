/*
 * Opens, binds and listens on a TCP socket in one call, and renders endpoints as text. Nothing
 * here throws for a failed socket step: bind() returns the error as a Result.
 */
#include "http/listener.hpp"

#include <fcntl.h>

#include <fmt/format.h>

namespace corvane::http {

void set_close_on_exec(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFD);
  // The other descriptor flags are kept; if they could not be read, nothing is written.
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

Result<Listener> Listener::bind(const boost::asio::any_io_executor& executor,
                                const boost::asio::ip::tcp::endpoint& endpoint, int backlog) {
  boost::asio::ip::tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Address reuse affects only a later bind, so it is set first. Each step runs only while ec is
  // clear, which preserves the first error for the result.
  if (!ec) acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) set_close_on_exec(acceptor.native_handle());
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(backlog, ec);
  if (ec) return fail(CorvaneError::io(std::error_code(ec.value(), std::system_category())));
  return Listener(std::move(acceptor));
}

boost::asio::ip::tcp::endpoint Listener::local_endpoint() const {
  boost::system::error_code ignored;
  return acceptor_.local_endpoint(ignored);
}

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint) {
  const boost::asio::ip::address address = endpoint.address();
  // Brackets keep the colons of an IPv6 address apart from the one before the port.
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

}  // namespace corvane::http
