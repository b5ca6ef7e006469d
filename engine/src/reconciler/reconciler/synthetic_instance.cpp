/*
 * Builds service instances from a definition and a chosen state instead of from discovery. The
 * create methods share one builder, so state and port are filled in alike, and the failed form
 * adds the recorded exit. ended_instance decides whether such an exit still applies to a
 * definition, while show_ended_child corrects an instance that is reported as running although its
 * child has ended.
 */
#include <variant>

#include "reconciler/reconciler/reconciler.hpp"

namespace corvane::reconciler::reconciler {

namespace {

std::optional<std::uint16_t> definition_port(const manifest::Service& service) {
  if (const auto* binary = std::get_if<manifest::BinaryConfig>(&service.config.settings)) return binary->port;
  // Settings that are not binary must be static here, as std::get throws on any other alternative.
  return std::get<manifest::StaticConfig>(service.config.settings).port;
}

// Sets only the service, state and port; the other status fields keep their defaults.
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

ServiceInstance Reconciler::create_failed_instance(const manifest::Service& service, const ServiceExit& exit) {
  ServiceInstance instance = synthetic_instance(service, ServiceState::Failed);
  instance.status.error_message = exit.exit;
  instance.status.restart = exit.restart;
  return instance;
}

ServiceInstance Reconciler::create_downloading_instance(const manifest::Service& service) {
  return synthetic_instance(service, ServiceState::Downloading);
}

boost::asio::awaitable<std::optional<ServiceInstance>> Reconciler::ended_instance(
    const manifest::Service& definition) const {
  std::optional<ServiceExit> exit = state_->exits.find(definition.name);
  // A changed definition is a new service: the decision forgets the old one's end.
  if (!exit || exit->runtime_hash != definition.calculate_runtime_hash()) co_return std::nullopt;
  {
    // The inner block limits the lifetime of the read guard to this lookup. A service the user
    // stopped is not presented as failed, even when an exit is on record for it.
    auto stopped = co_await state_->user_stopped.lock.read();
    if (state_->user_stopped.value.contains(definition.name)) co_return std::nullopt;
  }
  co_return create_failed_instance(definition, *exit);
}

void Reconciler::show_ended_child(ServiceInstance& instance) const {
  if (instance.status.state != ServiceState::Running || !instance.status.pid) return;
  if (!instance.service.config.as_binary()) return;
  // Asks with both name and pid, so that the answer concerns this instance's process. Without a
  // recorded status the instance stays Running.
  const auto ended = state_->controller->child_exits().peek_status(instance.service.name,
                                                                   static_cast<pid_t>(*instance.status.pid));
  if (!ended) return;
  instance.status.state = ServiceState::Failed;
  instance.status.error_message = controller::describe_exit(*ended);
}

}  // namespace corvane::reconciler::reconciler
