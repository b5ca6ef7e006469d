// A record turned into a service instance: the definition rebuilt from what the record keeps, with
// fixed values for everything it does not, and the status read from the record.

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/discovery/discovery_log.hpp"
#include "reconciler/discovery/instance_discovery.hpp"
#include "base/utf8.hpp"

namespace corvane::reconciler::discovery {

namespace {

using boost::asio::awaitable;

// The type-specific part; absent for a record that is neither binary nor has a static part.
std::optional<manifest::ServiceConfig> rebuilt_config(const InstanceMarker& marker) {
  if (marker.is_binary()) {
    const ProcessInfo& process = *marker.process;
    manifest::BinaryConfig binary;
    binary.port = process.port;
    binary.binary = base::to_utf8_lossy(process.binary_path.native());
    binary.env = process.env;
    binary.args = process.args;
    return manifest::ServiceConfig(std::move(binary));
  }
  if (!marker.static_info) return std::nullopt;
  manifest::StaticConfig content;
  content.port = marker.static_info->port;
  content.root_path = marker.static_info->root_path;
  content.index_file = "index.html";
  content.spa_mode = false;
  return manifest::ServiceConfig(std::move(content));
}

Result<ServiceInstance> rebuild(const InstanceMarker& marker, std::string source) {
  std::optional<manifest::ServiceConfig> config = rebuilt_config(marker);
  if (!config) return fail(CorvaneError::service(marker.service_name, "Static service missing static info"));
  manifest::Service service;
  service.name = marker.service_name;
  service.label = marker.service_name;
  service.source = std::move(source);
  service.health_check = manifest::HealthCheckConfig{};
  service.restart = manifest::RestartConfig{};
  service.shutdown_timeout = "5s";
  service.config = std::move(*config);
  return ServiceInstance{std::move(service), ServiceStatus::from_marker(marker)};
}

template <class T>
std::string debug_optional(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace

awaitable<Result<ServiceInstance>> InstanceDiscovery::marker_to_instance(const InstanceMarker& marker) const {
  co_return rebuild(marker, "recovered");
}

Result<ServiceInstance> InstanceDiscovery::adopt_in(const InstanceMarker& marker, proc::SystemSnapshot& live,
                                                    const StartupDelays& startup_delays, log::Level level) const {
  log::at(level, log_target, "Adopting service: {}", marker.service_name);
  Result<bool> alive = verify_in(marker, live, startup_delays);
  if (!alive) return fail(std::move(alive.error()));
  if (!*alive) return fail(CorvaneError::service(marker.service_name, "Instance is no longer valid for adoption"));
  return adopt_verified(marker, level);
}

Result<ServiceInstance> InstanceDiscovery::adopt_verified(const InstanceMarker& marker, log::Level level) const {
  Result<ServiceInstance> instance = rebuild(marker, "");
  if (!instance) return instance;
  // The recorded next check keeps the interval the last check chose; only a record that never had
  // one is due after the definition's delay.
  HealthInfo& health = instance->status.health;
  if (!health.next_check) {
    const auto delay = instance->service.health_check.delay_duration();
    const base::UtcTime now = settings_.clock->now_utc();
    std::optional<base::UtcTime> due = delay ? now.plus(*delay) : std::nullopt;
    health.next_check = due ? *due : now;
  }
  if (log::enabled(level)) {
    log::at(level, log_target, "Successfully adopted service '{}' (PID: {}, Port: {})", marker.service_name,
            debug_optional(instance->status.pid), debug_optional(instance->status.port));
  }
  return instance;
}

awaitable<Result<ServiceInstance>> InstanceDiscovery::adopt_process(const InstanceMarker& marker) const {
  proc::SystemSnapshot live(process_table());
  co_return adopt_in(marker, live, StartupDelays{});
}

}  // namespace corvane::reconciler::discovery
