#include "reconciler/controller/stop_static_server.hpp"

#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/controller/service_controller.hpp"
#include "utils/compact_duration.hpp"

namespace corvane::reconciler::controller {

namespace {
constexpr std::string_view kTarget = "corvane::reconciler::controller";
}  // namespace

boost::asio::awaitable<void> stop_static_server(StaticServers& servers, std::string service_name, std::uint16_t port,
                                                std::chrono::nanoseconds wait) {
  using namespace boost::asio::experimental::awaitable_operators;
  log::info(kTarget, fmt::format("Shutting down static service '{}' on port {}", service_name, port));

  // Out of the map before anything is awaited: a concurrent stop then finds nothing to signal.
  std::optional<StaticServerEntry> entry;
  {
    auto guard = co_await servers.lock.write();
    if (auto node = servers.entries.extract(service_name)) entry.emplace(std::move(node.mapped()));
  }
  if (!entry) {
    log::warn(kTarget, fmt::format("No static server handle found for service '{}' (may have already been stopped)",
                                   service_name));
    co_return;
  }

  if (entry->task.done()) {
    log::warn(kTarget, fmt::format("Failed to send shutdown signal to static server '{}' (server may have already exited)",
                                   service_name));
  }
  entry->shutdown.cancel();

  // Losing the race only stops this wait; the server's task finishes on its own.
  boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, wait);
  auto ended = co_await (entry->task.wait() || deadline.async_wait(boost::asio::use_awaitable));
  if (ended.index() == 1) {
    log::warn(kTarget, fmt::format("Static server '{}' shutdown timed out after {}", service_name,
                                   utils::compact_duration(wait)));
    co_return;
  }
  const auto& outcome = std::get<0>(ended);
  if (outcome) {
    log::debug(kTarget, "Static server '{}' shut down cleanly", service_name);
  } else {
    log::warn(kTarget, fmt::format("Static server '{}' task panicked: {}", service_name, outcome.error().to_string()));
  }
}

}  // namespace corvane::reconciler::controller
