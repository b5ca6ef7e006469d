// The engine's status report with 200 recorded services and a manifest naming them all, as the
// API's status route and readiness probe build it on every request. Reports p50 and p99.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "bench_support.hpp"
#include "log/log.hpp"
#include "orchestrator/core/orchestrator.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::orchestrator::core::Orchestrator;

// Times get_status() on an engine that lives in a temporary folder and knows 200 services. No
// service is started: the fixture writes made-up instance records straight into the reconciler's
// store, then sets a manifest with the same 200 names. Each request is a coroutine that the
// fixture runs to its end from the benchmark thread. Every pass keeps its own duration, from which
// the percentiles are taken after the loop.
constexpr int service_count = 200;

corvane::reconciler::InstanceMarker record(int i) {
  corvane::reconciler::InstanceMarker marker;
  // The three-digit padding gives service-000 to service-199 and must stay the same as in
  // manifest_text(), since the name is what ties a record to its manifest entry.
  marker.service_name = fmt::format("service-{:03}", i);
  marker.service_type = "binary";
  marker.service_runtime_hash = std::string(64, 'a');
  corvane::reconciler::ProcessInfo process;
  // Not a live process: the report counts what the records say.
  process.pid = 4'000'000 + i;
  // Ports run from 20000 to 20199, within 16 bits, and equal the ones in the manifest.
  process.port = static_cast<std::uint16_t>(20000 + i);
  process.binary_path = fmt::format("/var/cache/corvane/services/{}/0123456789abcdef/extracted/bin/server",
                                    marker.service_name);
  process.args = {"--port", std::to_string(20000 + i)};
  process.started_at = corvane::base::UtcTime::from_unix_seconds(1740830400);
  process.stdout_path = fmt::format("/var/lib/corvane/services/{}/stdout.log", marker.service_name);
  process.stderr_path = fmt::format("/var/lib/corvane/services/{}/stderr.log", marker.service_name);
  marker.process = std::move(process);
  marker.created_at = corvane::base::UtcTime::from_unix_seconds(1740830400);
  marker.updated_at = marker.created_at;
  return marker;
}

std::string manifest_text() {
  std::string services;
  for (int i = 0; i < service_count; ++i) {
    if (!services.empty()) services += ",";
    services += fmt::format(R"("service-{:03}": {{"label": "", "source": "http://127.0.0.1:9/s.tar.gz",)"
                            R"( "type": "binary", "binary": "bin/server", "port": {}}})",
                            i, 20000 + i);
  }
  // Read the braces as fmt does: `{{` opens the object, `{}` takes the joined services, and the
  // four closing ones leave two, for services and for the whole document.
  return fmt::format(R"({{"version": "bench", "services": {{{}}}}})", services);
}

class Fixture {
 public:
  Fixture() {
    corvane::log::set_min_level(corvane::log::Level::Error);
    // mkdtemp replaces the six X's in place, so it needs a writable string; the same string then
    // holds the real path.
    std::string pattern = (fs::temp_directory_path() / "corvane-status-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    corvane::orchestrator::config::OrchestratorConfig config;
    config.data_dir = root_ / "data";
    config.cache_dir = root_ / "cache";
    corvane::orchestrator::core::OrchestratorRuntime runtime{runtime_.executor(), runtime_.blocking_pool()};
    if (!run(build(std::move(config), std::move(runtime)))) std::abort();
    // The records go in before the manifest is set, so the engine already has all 200 when it
    // learns of the services.
    for (int i = 0; i < service_count; ++i) {
      if (!run(engine_->reconciler().state()->store->save(record(i)))) std::abort();
    }
    if (!run(engine_->set_manifest(corvane::manifest::Manifest::from_string(manifest_text()).value()))) std::abort();
  }
  ~Fixture() {
    std::error_code ignored;
    // This runs before the members are destroyed, so the engine object still exists here. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ignored);
  }

  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    return corvane::bench::run_to_end(runtime_, std::move(operation));
  }

  const Orchestrator& engine() const { return *engine_; }

 private:
  // use_future needs a default-constructible value, which an engine result is not.
  boost::asio::awaitable<bool> build(corvane::orchestrator::config::OrchestratorConfig config,
                                     corvane::orchestrator::core::OrchestratorRuntime runtime) {
    auto built = co_await Orchestrator::with_config(std::move(config), std::move(runtime));
    if (!built) co_return false;
    // Set only on success; after a false result the constructor aborts, so engine() never
    // dereferences an empty pointer.
    engine_ = std::make_shared<Orchestrator>(std::move(*built));
    co_return true;
  }

  fs::path root_;
  // Declared before engine_ and so destroyed after it: the engine was given this runtime's
  // executor and blocking pool and must not outlive them.
  corvane::runtime::Runtime runtime_;
  std::shared_ptr<Orchestrator> engine_;
};

void BM_GetStatus(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; being
  // static, the fixture is set up only once.
  static Fixture fixture;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto status = fixture.run(fixture.engine().get_status());
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count());
    if (status.reconciler.services_total != service_count) state.SkipWithError("services missing from the report");
    benchmark::DoNotOptimize(status);
  }
  std::sort(micros.begin(), micros.end());
  // Picks from the sorted samples by rank: with 1000 of them, 0.99 gives index 990. The min keeps
  // a quantile of 1 inside the vector, and at least one sample must exist.
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}
// Wall time is used because work done on the runtime's threads would not show in the calling
// thread's CPU time.
BENCHMARK(BM_GetStatus)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
