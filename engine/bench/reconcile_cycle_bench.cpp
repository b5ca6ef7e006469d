// A steady reconcile cycle: 200 running binary services, none of them due for a check or a
// restart. Reports the wall time of one cycle and the CPU time it costs the whole process, also as
// a share of one core at the default interval of 5 s.

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "bench_support.hpp"
#include "log/log.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::reconciler::reconciler::Reconciler;

// Starts 200 real sleep processes through a reconciler in a temporary folder and times reconcile()
// while nothing needs doing. The fixture places each binary, starts it through the controller,
// moves its next health check an hour ahead, and sets the manifest only when all are running. The
// benchmark loop then measures wall time through the library and sums the CPU time of the whole
// process by itself. On teardown the services are stopped before their folder is removed.
constexpr int service_count = 200;

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Through an optional: a future's value must be default-constructible.
boost::asio::awaitable<std::optional<Reconciler>> build(corvane::reconciler::config::ReconcilerConfig config,
                                                        corvane::reconciler::reconciler::ReconcilerRuntime settings) {
  // A failed setup comes back as an empty optional, its error dropped; the fixture only checks
  // whether a value is there.
  auto built = co_await Reconciler::with_config(std::move(config), std::move(settings));
  if (!built) co_return std::nullopt;
  std::optional<Reconciler> reconciler(std::move(*built));
  co_return reconciler;
}

class Fixture {
 public:
  Fixture() {
    corvane::log::set_min_level(corvane::log::Level::Error);
    std::string pattern = (fs::temp_directory_path() / "corvane-cycle-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    corvane::reconciler::config::ReconcilerConfig config;
    config.data_dir = root_ / "data";
    config.cache_dir = root_ / "cache";
    corvane::reconciler::reconciler::ReconcilerRuntime settings{runtime_.executor(), runtime_.blocking_pool()};
    settings.log_relay = CORVANE_LOG_RELAY;
    reconciler_ = run(build(config, settings));
    if (!reconciler_) std::abort();

    corvane::manifest::Manifest manifest;
    manifest.version = "1.0";
    auto& state = *reconciler_->state();
    for (int i = 0; i < service_count; ++i) {
      corvane::manifest::Service service;
      service.name = fmt::format("service-{:03}", i);
      service.source = "http://127.0.0.1:9/" + service.name + ".tar.gz";
      corvane::manifest::BinaryConfig binary;
      binary.binary = "bin/sleep";
      binary.args = {"3600"};
      service.config.settings = binary;
      // Asked for only when the service is complete, so the directory belongs to the same service
      // that start() receives below.
      const fs::path extracted = state.controller->hash_dir(service) / "extracted" / "bin";
      fs::create_directories(extracted);
      fs::copy_file("/bin/sleep", extracted / "sleep");
      auto started = run(state.controller->start(service));
      if (!started) std::abort();
      // Not due: the next check an hour away.
      auto record = run(state.store->load(service.name)).value().value();
      // Loaded after the start, so the saved record keeps what the start wrote and changes only
      // the time of the next check.
      record.health.next_check = corvane::base::system_clock().now_utc().plus(std::chrono::hours(1));
      if (!run(state.store->save(record))) std::abort();
      manifest.services.emplace(service.name, service);
    }
    run(reconciler_->set_manifest(manifest));
  }
  ~Fixture() {
    // The processes run from binaries inside root_, so they are stopped first. It also needs
    // runtime_, which is still alive in the destructor's body.
    run(reconciler_->stop_all_services());
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    return corvane::bench::run_to_end(runtime_, std::move(operation));
  }

  Reconciler& reconciler() { return *reconciler_; }

 private:
  fs::path root_;
  // Declared before reconciler_ and so destroyed after it, because the reconciler was given this
  // runtime's executor and pool.
  corvane::runtime::Runtime runtime_;
  std::optional<Reconciler> reconciler_;
};

void BM_SteadyCycle(benchmark::State& state) {
  static Fixture fixture;
  double cpu = 0;
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    auto results = fixture.run(fixture.reconciler().reconcile());
    // Only the cycle itself lies between the two readings, so checking the results below adds
    // nothing to the sum.
    cpu += process_cpu_seconds() - before;
    if (!results || results->size() != service_count) state.SkipWithError("cycle failed or incomplete");
    for (const auto& result : *results) {
      if (!result.success) state.SkipWithError("a service failed");
    }
  }
  const double per_cycle = cpu / static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_cycle"] = per_cycle * 1e3;
  // The share of one core if a cycle ran every 5 s: 0.01 s of CPU per cycle gives 0.01 / 5 * 100 =
  // 0.2 percent.
  state.counters["core_percent_at_5s"] = per_cycle / 5.0 * 100.0;
}
BENCHMARK(BM_SteadyCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
