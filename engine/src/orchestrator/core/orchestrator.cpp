/*
 * Assembles an engine in an order where each step needs the ones before it: the store, the cache
 * folder, the HTTP client, the reconciler, then the shared state that takes them over. A failure
 * in the store, the folder or the reconciler ends construction with that error, and the parts
 * already built are released with the coroutine's locals.
 */
#include "orchestrator/core/orchestrator.hpp"

#include <system_error>
#include <utility>

#include "orchestrator/config/private_folder.hpp"
#include "orchestrator/config/transient_secret.hpp"
#include "reconciler/config/config_messages.hpp"

namespace corvane::orchestrator::core {

boost::asio::awaitable<Result<Orchestrator>> Orchestrator::with_config(config::OrchestratorConfig config,
                                                                       OrchestratorRuntime runtime) {
  base::Platform platform = base::Platform::detect();

  reconciler::config::ReconcilerConfig reconciler_config;
  reconciler_config.reconcile_interval = config.reconcile_interval;
  reconciler_config.data_dir = config.data_dir;
  reconciler_config.cache_dir = config.cache_dir;
  reconciler_config.max_parallel_downloads = config.max_parallel_downloads;
  reconciler_config.forced_shutdown_timeout = config.forced_shutdown_timeout;

  // The store first: a database that cannot be opened, or whose data folder another engine uses,
  // stops construction before the reconciler touches the folders. The store makes the data folder
  // the owner's alone, and so is the cache folder.
  Result<store::Store> store = store::Store::with_config(config.data_dir, *runtime.clock, runtime.store_faults);
  if (!store) co_return fail(std::move(store.error()));
  // An empty `cache_dir` yields an empty error code, which tests false, so the folder step is
  // skipped and construction goes on.
  if (std::error_code made = config.cache_dir.empty() ? std::error_code()
                                                     : orchestrator::config::make_private_folder(config.cache_dir)) {
    co_return fail(reconciler::config::folder_error(config.cache_dir, "Failed to create cache directory: {}", made));
  }

  // A client given by the caller is kept. Failing to make one is not an error here: the pointer
  // stays empty and construction continues.
  if (!runtime.http_client) {
    if (auto client = downloader::HttpClient::create(runtime.executor)) runtime.http_client = std::move(*client);
  }

  // The executor, clock and client are copied, not moved, because the engine's own state takes
  // them again below.
  reconciler::reconciler::ReconcilerRuntime reconciler_runtime{runtime.executor, runtime.blocking_pool};
  reconciler_runtime.clock = runtime.clock;
  reconciler_runtime.http_client = runtime.http_client;
  // Runs after the fields above are set, so the hook can replace them for the reconciler alone;
  // the engine's state still gets the values in `runtime`.
  if (runtime.adjust_reconciler) runtime.adjust_reconciler(reconciler_runtime);
  Result<reconciler::reconciler::Reconciler> reconciler =
      co_await reconciler::reconciler::Reconciler::with_config(std::move(reconciler_config), std::move(reconciler_runtime));
  if (!reconciler) co_return fail(std::move(reconciler.error()));

  std::string secret = config::generate_transient_secret();
  // The state keeps plain references to the pool, clock, network and environment, so these
  // pointers must not be null and their targets must outlive every copy of the engine.
  auto state = std::make_shared<OrchestratorState>(std::move(*store), std::move(*reconciler), runtime.clock->now_utc(),
                                                   runtime.executor, runtime.blocking_pool, *runtime.clock,
                                                   std::move(runtime.http_client), *runtime.network,
                                                   *runtime.environment, std::move(runtime.store_faults));
  state->manifest_url_timeout = runtime.manifest_url_timeout;
  co_return Orchestrator(std::move(config), std::move(platform), std::move(secret), std::move(state));
}

}  // namespace corvane::orchestrator::core
