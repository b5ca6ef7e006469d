/*
 * Ends one static service's server in two stages, first by asking and then by cancelling its task.
 * The entry leaves the shared map under the write lock, so from then on this coroutine alone holds
 * the handle and the token it works with. No result is returned: a caller that needs to know
 * whether the port is free must check it afterwards, as stop_with_record does.
 */
#include "reconciler/controller/stop_static_server.hpp"

#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/controller/controller_log.hpp"
#include "reconciler/controller/service_controller.hpp"
#include "base/compact_duration.hpp"

namespace corvane::reconciler::controller {

boost::asio::awaitable<void> stop_static_server(StaticServers& servers, std::string service_name, std::uint16_t port,
                                                std::chrono::nanoseconds drain, std::chrono::nanoseconds wait) {
  using namespace boost::asio::experimental::awaitable_operators;
  log::info(log_target, fmt::format("Shutting down static service '{}' on port {}", service_name, port));

  // Out of the map before anything is awaited: a concurrent stop then finds nothing to signal.
  std::optional<StaticServerEntry> entry;
  {
    auto guard = co_await servers.lock.write();
    // extract gives an empty node for an unknown name. The lock is released at the end of this
    // block, so other services' starts and stops are not held up while this server drains.
    if (auto node = servers.entries.extract(service_name)) entry.emplace(std::move(node.mapped()));
  }
  if (!entry) {
    log::warn(log_target, fmt::format("No static server handle found for service '{}' (may have already been stopped)",
                                      service_name));
    co_return;
  }

  // Only a warning: the code goes on, so the finished task's outcome is still read and logged
  // below.
  if (entry->task.done()) {
    log::warn(log_target,
              fmt::format("Failed to send shutdown signal to static server '{}' (server may have already exited)",
                          service_name));
  }
  entry->shutdown.cancel();

  // The connections drain: responses in progress may finish within the service's timeout.
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer drained(executor, drain);
  // Index 0 means the task ended first, index 1 that the timer did; the loser's wait is cancelled.
  auto ended = co_await (entry->task.wait() || drained.async_wait(boost::asio::use_awaitable));
  bool forced = false;
  if (ended.index() == 1) {
    // Those still open are closed now; losing this race too only stops this wait.
    log::info(log_target, fmt::format("Static server '{}' still had connections after {}; closing them", service_name,
                                      base::compact_duration(drain)));
    forced = true;
    entry->task.cancel();
    boost::asio::steady_timer deadline(executor, wait);
    ended = co_await (entry->task.wait() || deadline.async_wait(boost::asio::use_awaitable));
    if (ended.index() == 1) {
      log::warn(log_target, fmt::format("Static server '{}' shutdown timed out after {}", service_name,
                                        base::compact_duration(drain + wait)));
      co_return;
    }
  }
  // Reached only when the task won one of the two races, so alternative 0 is the one held.
  const auto& outcome = std::get<0>(ended);
  // A cancellation error is expected only after the forced cancel above. It is recognised by its
  // text, so rewording that message would turn a normal forced stop into a warning.
  if (outcome) {
    log::debug(log_target, "Static server '{}' shut down cleanly", service_name);
  } else if (forced && outcome.error().to_string().find("was cancelled") != std::string::npos) {
    log::debug(log_target, "Static server '{}' shut down after closing its connections", service_name);
  } else {
    log::warn(log_target,
              fmt::format("Static server '{}' task panicked: {}", service_name, outcome.error().to_string()));
  }
}

}  // namespace corvane::reconciler::controller
