// The restart of one service instance: its stop and its new start as one operation.

#include <functional>
#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/controller/service_controller.hpp"

namespace corvane::reconciler::controller {

namespace {

constexpr std::string_view kTarget = "corvane::reconciler::controller";

}  // namespace

boost::asio::awaitable<Result<ServiceInstance>> ServiceController::restart(const manifest::Service& service,
                                                                           std::chrono::nanoseconds forced_shutdown_timeout,
                                                                           std::optional<RestartInfo> restart_record) {
  // Named before it is awaited: g++ 12 would destroy a capturing temporary twice.
  std::function<boost::asio::awaitable<Result<ServiceInstance>>()> operation =
      [this, service, forced_shutdown_timeout, record = restart_record.value_or(RestartInfo{})] {
        return run_restart(service, forced_shutdown_timeout, record);
      };
  co_return co_await operation_slots().run<ServiceInstance>(service.name, std::move(operation));
}

boost::asio::awaitable<Result<ServiceInstance>> ServiceController::run_restart(manifest::Service service,
                                                                               std::chrono::nanoseconds forced_shutdown_timeout,
                                                                               RestartInfo restart_record) {
  log::info(kTarget, fmt::format("Restarting service: {}", service.name));
  auto stopped = co_await run_stop(service, forced_shutdown_timeout);
  if (!stopped) co_return fail(std::move(stopped.error()));
  co_return co_await run_start(std::move(service), std::move(restart_record));
}

}  // namespace corvane::reconciler::controller
