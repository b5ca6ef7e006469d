#pragma once
// What the health-check tests share: a runtime, a manual clock, a checker built on them, instances
// to check, and a runner for the checker's coroutines.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "log/event.hpp"
#include "reconciler/health/health_checker.hpp"
#include "support/wait_until.hpp"
#include "base/clock.hpp"
#include "runtime/runtime.hpp"

namespace corvane::reconciler::health::testing {

using namespace std::chrono_literals;

inline ServiceInstance binary_instance(std::optional<std::uint16_t> port = std::nullopt,
                                       std::optional<std::filesystem::path> stdout_path = std::nullopt) {
  ServiceInstance instance;
  instance.service.name = "api";
  instance.status.state = ServiceState::Running;
  instance.status.port = port;
  instance.status.stdout_path = std::move(stdout_path);
  return instance;
}

// A check's time-out that a test expects never to fire, as a manifest writes it: the suite's
// patience, since a busy machine may take seconds to spawn a command or answer a connection.
inline std::string patient_timeout() { return std::to_string(corvane::testing::patience.count()) + "s"; }

inline manifest::HealthCheckConfig settings(manifest::HealthCheckMethod method, std::string timeout = patient_timeout(),
                                            std::string interval = "10s") {
  manifest::HealthCheckConfig config;
  config.method = std::move(method);
  config.timeout = std::move(timeout);
  config.interval = std::move(interval);
  return config;
}

inline std::string reason_of(const HealthStatus& status) {
  switch (status.kind()) {
    case HealthStatus::Kind::Unknown: return status.reason().empty() ? "<unknown>" : "<unknown: " + status.reason() + ">";
    case HealthStatus::Kind::Healthy: return "<healthy>";
    case HealthStatus::Kind::Unhealthy: return status.reason();
  }
  return {};
}
inline std::string reason_of(const Result<HealthStatus>& status) {
  return status ? reason_of(*status) : "<error " + status.error().to_string() + ">";
}

// The events with this message, in order.
inline std::vector<log::Event> events_named(const log::CaptureSink& capture, std::string_view message) {
  std::vector<log::Event> found;
  for (log::Event& event : capture.events()) {
    if (event.message == message) found.push_back(std::move(event));
  }
  return found;
}

class HealthFixture : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    std::future<T> done = boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), std::move(operation),
                                                boost::asio::use_future);
    if (done.wait_for(corvane::testing::overall_patience) != std::future_status::ready) {
      ADD_FAILURE() << "the health check did not finish";
      std::abort();
    }
    return done.get();
  }

  log::CaptureSink capture;
  runtime::Runtime runtime{{.io_threads = 2, .blocking_threads = 2}};
  base::ManualClock clock;
  HealthChecker checker{nullptr, runtime.blocking_pool(), clock};
};

}  // namespace corvane::reconciler::health::testing
