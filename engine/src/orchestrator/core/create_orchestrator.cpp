/*
 * Wraps Orchestrator::with_config for a host: it passes on the host's executor and blocking pool,
 * leaves the other runtime settings at their defaults and moves the finished engine onto the heap.
 */
#include "orchestrator/core/create_orchestrator.hpp"

#include <utility>

namespace corvane::orchestrator::core {

boost::asio::awaitable<Result<std::shared_ptr<const Orchestrator>>> create_orchestrator(
    config::OrchestratorConfig config, runtime::Runtime& runtime) {
  // The pool is kept by reference, so it must outlive the engine.
  OrchestratorRuntime engine_runtime{runtime.executor(), runtime.blocking_pool()};
  Result<Orchestrator> built = co_await Orchestrator::with_config(std::move(config), std::move(engine_runtime));
  if (!built) co_return fail(std::move(built.error()));
  co_return std::make_shared<const Orchestrator>(std::move(*built));
}

}  // namespace corvane::orchestrator::core
