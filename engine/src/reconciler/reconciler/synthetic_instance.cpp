#include <variant>

#include "reconciler/reconciler/reconciler.hpp"

namespace corvane::reconciler::reconciler {

namespace {

std::optional<std::uint16_t> definition_port(const manifest::Service& service) {
  if (const auto* binary = std::get_if<manifest::BinaryConfig>(&service.config.settings)) return binary->port;
  return std::get<manifest::StaticConfig>(service.config.settings).port;
}

ServiceInstance synthetic_instance(const manifest::Service& service, ServiceState state) {
  ServiceInstance instance;
  instance.service = service;
  instance.status.state = state;
  instance.status.port = definition_port(service);
  return instance;
}

}  // namespace

ServiceInstance Reconciler::create_stopped_instance(const manifest::Service& service) {
  return synthetic_instance(service, ServiceState::Stopped);
}

ServiceInstance Reconciler::create_downloading_instance(const manifest::Service& service) {
  return synthetic_instance(service, ServiceState::Downloading);
}

}  // namespace corvane::reconciler::reconciler
