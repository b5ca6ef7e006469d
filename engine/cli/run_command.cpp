#include "cli/run_command.hpp"

#include <signal.h>
#include <string.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "api/server/api_server_config.hpp"
#include "api/server/spawn_api_server.hpp"
#include "cli/memory_release.hpp"
#include "log/log.hpp"
#include "orchestrator/config/orchestrator_config.hpp"
#include "orchestrator/core/create_orchestrator.hpp"
#include "orchestrator/core/engine_version.hpp"
#include "orchestrator/core/orchestrator.hpp"
#include "base/path_text.hpp"
#include "runtime/async_event.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"

namespace corvane::cli {

namespace {

constexpr std::string_view kTarget = "corvane::cli";

using boost::asio::awaitable;
using orchestrator::core::Orchestrator;

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation ? fmt::format("SIG{}", abbreviation) : fmt::format("signal {}", signal);
}

// Every instance goes with the engine: the user asked the engine to end, not to leave its
// services running unsupervised. False when something could not be stopped: the engine's exit
// status then says that it left processes behind.
awaitable<bool> stop_engine(const Orchestrator& engine) {
  const Result<void> stopped = co_await engine.stop();
  if (!stopped) log::error(kTarget, fmt::format("Failed to stop orchestrator: {}", stopped.error().to_string()));
  co_return stopped.has_value();
}

awaitable<Result<std::shared_ptr<const Orchestrator>>> start_engine(runtime::Runtime& runtime) {
  orchestrator::config::OrchestratorConfig config = orchestrator::config::OrchestratorConfig::defaults();
  log::info(kTarget, fmt::format("Corvane {} starting (data: {}, cache: {})", orchestrator::core::engine_version,
                                 base::path_text(config.data_dir), base::path_text(config.cache_dir)));
  Result<std::shared_ptr<const Orchestrator>> built =
      co_await orchestrator::core::create_orchestrator(std::move(config), runtime);
  if (!built) co_return fail(std::move(built.error()));
  std::shared_ptr<const Orchestrator> engine = std::move(*built);
  const Result<void> started = co_await engine->start();
  if (!started) co_return fail(started.error());
  co_return engine;
}

awaitable<int> serve(const RunOptions& options, runtime::Runtime& runtime, boost::asio::signal_set& signals,
                     std::shared_ptr<const Orchestrator> engine) {
  using namespace boost::asio::experimental::awaitable_operators;

  if (!options.api_enabled) {
    const int signal = co_await signals.async_wait(boost::asio::use_awaitable);
    log::info(kTarget, fmt::format("Received {}, shutting down", signal_name(signal)));
    co_return co_await stop_engine(*engine) ? 0 : 1;
  }

  api::server::ApiServerConfig config = api::server::ApiServerConfig::defaults();
  config.bind_address = {boost::asio::ip::address_v4::loopback(), options.api_port};
  config.cors_origins = options.cors_origins;
  runtime::AsyncEvent shutdown;
  const auto serving = api::server::spawn_api_server(runtime, std::move(config), engine, shutdown);

  // The server ends on its own only when it cannot serve at all (a bind or configuration error).
  std::variant<int, Result<void>> first = co_await (signals.async_wait(boost::asio::use_awaitable) || serving.wait());
  if (auto* ended = std::get_if<Result<void>>(&first)) {
    const std::string reason = *ended ? std::string("the server ended unexpectedly") : ended->error().to_string();
    std::fputs(fmt::format("API server error: {}\n", reason).c_str(), stderr);
    co_await stop_engine(*engine);
    co_return 1;
  }
  log::info(kTarget, fmt::format("Received {}, shutting down", signal_name(std::get<int>(first))));
  const bool all_stopped = co_await stop_engine(*engine);
  shutdown.set();
  const Result<void> served = co_await serving.wait();
  if (!served) std::fputs(fmt::format("API server error: {}\n", served.error().to_string()).c_str(), stderr);
  co_return all_stopped ? 0 : 1;
}

awaitable<int> run(RunOptions options, runtime::Runtime& runtime, boost::asio::signal_set& signals) {
  Result<std::shared_ptr<const Orchestrator>> started = co_await start_engine(runtime);
  if (!started) {
    log::error(kTarget, fmt::format("Failed to start orchestrator: {}", started.error().to_string()));
    co_return 1;
  }
  const auto releasing = runtime::spawn(
      runtime.executor(),
      [&runtime](runtime::CancellationToken stop) { return release_memory_after_bursts(runtime, {}, stop); },
      "memory release");
  const int status = co_await serve(options, runtime, signals, std::move(*started));
  releasing.cancel();
  co_await releasing.wait();
  co_return status;
}

}  // namespace

int run_engine(const RunOptions& options) {
  log::init_from_env();
  // A peer that goes away must not end the engine; children get the default back when spawned.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    runtime::Runtime runtime;
    // Installed before anything starts, so a signal during start-up is kept for the wait.
    boost::asio::signal_set signals(runtime.executor(), SIGINT, SIGTERM);
    return boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), run(options, runtime, signals),
                                 boost::asio::use_future)
        .get();
  } catch (const std::exception& error) {
    log::error(kTarget, fmt::format("corvane run failed: {}", error.what()));
  } catch (...) {
    log::error(kTarget, "corvane run failed");
  }
  return 1;
}

}  // namespace corvane::cli
