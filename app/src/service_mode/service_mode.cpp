/*
 * Decides at start-up whether the shell runs the engine itself or relies on the installed OS
 * service. Progress is printed as the probes answer, and a failed, negative or unhealthy answer
 * falls back to embedded.
 */
#include "service_mode/service_mode.hpp"

#include <fmt/format.h>

namespace app_lib::service_mode {

std::string_view to_text(ServiceMode mode) { return mode == ServiceMode::External ? "external" : "embedded"; }

namespace {

ServiceMode choose(const ModeProbes& probes, const std::function<void(std::string_view)>& print) {
  const tl::expected<bool, std::string> installed = probes.is_service_installed();
  if (!installed) {
    print(fmt::format("⚠️  Error checking service installation: {}", installed.error()));
    return ServiceMode::Embedded;
  }
  // An expected holding false passes the error test above and stops here, so the health probe runs
  // only for an installed service.
  if (!*installed) {
    print("❌ No external service installation found");
    return ServiceMode::Embedded;
  }
  print("✅ External service found in system service manager");
  const bool healthy = probes.is_daemon_healthy();
  print(fmt::format("🏥 External service health check: {}", healthy ? "healthy" : "not healthy"));
  if (healthy) {
    print("📡 Using external Corvane service");
    return ServiceMode::External;
  }
  print("⚠️  External service installed but not healthy, will use embedded mode");
  return ServiceMode::Embedded;
}

}  // namespace

ServiceMode detect_service_mode(const ModeProbes& probes, const std::function<void(std::string_view)>& print) {
  print("🔍 Detecting service mode...");
  const ServiceMode mode = choose(probes, print);
  // Covers the three embedded exits of choose; the external exit has already printed its own line.
  if (mode == ServiceMode::Embedded) print("💻 Using embedded Corvane mode");
  return mode;
}

}  // namespace app_lib::service_mode
