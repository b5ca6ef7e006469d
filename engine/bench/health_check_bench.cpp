// 100 health checks at once against slow targets: an HTTP server that answers after 200 ms, and a
// command that runs for 200 ms. Together they should take little more than one of them, and the
// waiting should cost no thread: "threads_added" is the most threads seen while they ran, less
// the threads before.

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "log/log.hpp"
#include "reconciler/health/health_checker.hpp"
#include "support/http_test_server.hpp"
#include "downloader/http_client.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::reconciler::HealthInfo;
using corvane::reconciler::HealthStatus;
using corvane::reconciler::ServiceInstance;
using corvane::reconciler::health::HealthChecker;

// Measures how long a batch of simultaneous health checks takes and how many threads it adds. Each
// benchmark sets up a runtime, a checker and a target, runs one unmeasured round, and then passes
// the Round from run_round to report in every iteration. report hands the measured seconds to the
// library as manual time and keeps the worst values, which become the counters after the loop.
constexpr int concurrent_checks = 100;

// Reads the count from the Linux proc file. "Threads:" is eight characters long, so substr(8)
// leaves the blank and the number, and stoi skips the blank. Without such a line the result is -1,
// and a round then reports 0 added threads.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

struct Round {
  double seconds = 0;
  int threads_added = 0;
  int healthy = 0;
};

// Starts every check at once and waits for all, sampling the thread count meanwhile.
Round run_round(corvane::runtime::Runtime& runtime, const HealthChecker& checker,
                const ServiceInstance& instance, const corvane::manifest::HealthCheckConfig& config) {
  // Taken before any check is spawned, so threads that are already running are not counted as
  // added.
  const int threads_before = thread_count();
  int threads_most = threads_before;
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::future<corvane::Result<HealthInfo>>> checks;
  checks.reserve(concurrent_checks);
  for (int i = 0; i < concurrent_checks; ++i) {
    // Each check gets a strand of its own, so the checks can run side by side rather than queue
    // behind one another.
    checks.push_back(boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                                           checker.check(instance, config), boost::asio::use_future));
  }
  Round round;
  // Waiting in order is enough, as the round ends with the slowest check anyway. Most samples fall
  // while the first future is pending: a 200 ms wait allows about 40 samples at 5 ms. A thread
  // that lives only between two samples goes unseen.
  for (auto& check : checks) {
    while (check.wait_for(5ms) != std::future_status::ready) threads_most = std::max(threads_most, thread_count());
    auto health = check.get();
    if (health && health->status.kind() == HealthStatus::Kind::Healthy) ++round.healthy;
  }
  round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  round.threads_added = threads_most - threads_before;
  return round;
}

void report(benchmark::State& state, const Round& round, double& worst_seconds, int& most_threads_added) {
  state.SetIterationTime(round.seconds);
  worst_seconds = std::max(worst_seconds, round.seconds);
  most_threads_added = std::max(most_threads_added, round.threads_added);
  // One failed or unhealthy check is enough to fail the benchmark, since a quick failure would
  // otherwise pass for a good time.
  if (round.healthy != concurrent_checks) state.SkipWithError("a check was not healthy");
}

void BM_HundredHttpChecksAgainstA200msServer(benchmark::State& state) {
  corvane::log::set_min_level(corvane::log::Level::Error);
  corvane::testing::HttpTestServer server;
  server.on("/health", {.status = 200, .delay_before_head = 200ms});
  corvane::runtime::Runtime runtime;
  auto client = corvane::downloader::HttpClient::create(runtime.executor()).value();
  const HealthChecker checker(client, runtime.blocking_pool());
  ServiceInstance instance;
  instance.service.name = "api";
  // The check has to reach the port on which the test server listens.
  instance.status.port = server.port();
  corvane::manifest::HealthCheckConfig config;
  config.method = corvane::manifest::HttpCheck{"/health", std::nullopt};
  // Far above the 200 ms delay, so a slow answer still counts as healthy.
  config.timeout = "5s";
  run_round(runtime, checker, instance, config);  // warms the client up

  double worst = 0;
  int threads_added = 0;
  for (auto _ : state) report(state, run_round(runtime, checker, instance, config), worst, threads_added);
  // Held in seconds until here: 0.21 becomes 210.
  state.counters["worst_ms"] = worst * 1000;
  state.counters["threads_added"] = threads_added;
}
// Manual time makes the reported figure that of the checks as timed in run_round; five iterations
// mean 500 measured checks.
BENCHMARK(BM_HundredHttpChecksAgainstA200msServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HundredExecChecksOfA200msCommand(benchmark::State& state) {
  corvane::log::set_min_level(corvane::log::Level::Error);
  corvane::runtime::Runtime runtime;
  // No HTTP client is given, as this benchmark configures only an exec check.
  const HealthChecker checker(nullptr, runtime.blocking_pool());
  ServiceInstance instance;
  instance.service.name = "api";
  corvane::manifest::HealthCheckConfig config;
  config.method = corvane::manifest::ExecCheck{{"sleep", "0.2"}, std::nullopt};
  config.timeout = "5s";
  // Unmeasured first round: threads it starts and leaves running are already in the baseline of
  // the later rounds.
  run_round(runtime, checker, instance, config);

  double worst = 0;
  int threads_added = 0;
  for (auto _ : state) report(state, run_round(runtime, checker, instance, config), worst, threads_added);
  state.counters["worst_ms"] = worst * 1000;
  state.counters["threads_added"] = threads_added;
}
BENCHMARK(BM_HundredExecChecksOfA200msCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
