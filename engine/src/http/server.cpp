#include "http/server.hpp"

#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/connection.hpp"
#include "http/connection_registry.hpp"
#include "http/io_threads.hpp"
#include "utils/runtime/spawn.hpp"

namespace corvane::http {

namespace {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Resource errors say nothing about the next connection; a refused or reset peer does.
bool is_transient_peer_error(const boost::system::error_code& ec) {
  return ec == boost::asio::error::connection_aborted || ec == boost::asio::error::connection_reset ||
         ec == boost::asio::error::connection_refused;
}

std::chrono::milliseconds pause_after_failure(const ServerOptions& options) {
  thread_local std::minstd_rand random{std::random_device{}()};
  const auto low = options.accept_pause_min.count();
  const auto high = std::max(low, options.accept_pause_max.count());
  return std::chrono::milliseconds(std::uniform_int_distribution<long long>(low, high)(random));
}

// Waits for the pause, or less if the shutdown comes first.
boost::asio::awaitable<void> rest(std::chrono::milliseconds pause, const utils::runtime::CancellationToken& shutdown) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
  co_await (timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)) || shutdown.cancelled());
}

}  // namespace

boost::asio::awaitable<void> serve(Listener listener, std::shared_ptr<const Router> router,
                                   utils::runtime::CancellationToken shutdown, ServerOptions options) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto shared_options = std::make_shared<const ServerOptions>(std::move(options));
  const ServerOptions& settings = *shared_options;
  auto registry = std::make_shared<ConnectionRegistry>();
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  tcp::acceptor& acceptor = listener.acceptor();
  std::optional<Clock::time_point> last_warning;

  while (!shutdown.is_cancelled()) {
    // The socket is made on the executor the connection will run on.
    const boost::asio::any_io_executor connection_executor =
        settings.connection_threads ? settings.connection_threads->next() : executor;
    auto first = co_await (acceptor.async_accept(connection_executor, boost::asio::as_tuple(boost::asio::use_awaitable)) ||
                           shutdown.cancelled());
    if (first.index() == 1) break;
    auto [ec, socket] = std::move(std::get<0>(first));
    if (ec) {
      if (ec == boost::asio::error::operation_aborted && shutdown.is_cancelled()) break;
      const bool peer_error = is_transient_peer_error(ec);
      const Clock::time_point now = Clock::now();
      const bool reported = !peer_error || settings.report_peer_accept_errors;
      if (reported && (!last_warning || now - *last_warning >= settings.accept_warning_interval)) {
        last_warning = now;
        if (settings.events.accept_failed) settings.events.accept_failed(ec.message());
      }
      if (!peer_error) co_await rest(pause_after_failure(settings), shutdown);
      continue;
    }

    set_close_on_exec(socket.native_handle());
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const tcp::endpoint peer_endpoint = socket.remote_endpoint(ignored);
    std::string peer = endpoint_text(peer_endpoint);
    if (settings.events.accepted) settings.events.accepted(peer);
    auto control = std::make_shared<ConnectionControl>(std::move(socket), std::move(peer));
    // Nobody awaits a connection: the registry is how the shutdown reaches it.
    utils::runtime::spawn(connection_executor,
                          serve_connection(std::move(control), router, shared_options, registry), "http connection");
  }

  if (settings.events.shutdown_received) settings.events.shutdown_received();
  registry->close_all(settings.events.closing_gracefully);
  boost::system::error_code ignored;
  acceptor.close(ignored);
  if (settings.wait_for_connections) co_await registry->drained();
}

}  // namespace corvane::http
