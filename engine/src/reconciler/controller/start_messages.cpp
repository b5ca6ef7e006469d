/*
 * Builds the error values and the one notice text that a service start reports, as functions that
 * keep no state and can be called in any order. Errors about the service itself go through
 * CorvaneError::service and carry its name; errors about something on disk go through
 * CorvaneError::file_system and carry the path. Where another error led to the failure, its
 * message() text is put after a fixed prefix.
 */
#include "reconciler/controller/start_messages.hpp"

#include <fmt/format.h>

namespace corvane::reconciler::controller::start_messages {

CorvaneError invalid_name(const std::string& name) {
  return CorvaneError::service(name, "Service name is not a single path component");
}

// `name` is the service being started and `holder` the one that has the port: for port 8080 held
// by 'api' the text is "Port 8080 is already in use by service 'api'".
CorvaneError port_held_by_service(const std::string& name, std::uint16_t port, const std::string& holder) {
  return CorvaneError::service(name, fmt::format("Port {} is already in use by service '{}'", port, holder));
}

CorvaneError port_held_by_unknown(const std::string& name, std::uint16_t port) {
  return CorvaneError::service(name, fmt::format("Port {} is already in use by an unknown process", port));
}

CorvaneError not_binary(const std::string& name) { return CorvaneError::service(name, "Not a binary service"); }

CorvaneError no_binary(const std::string& name) {
  return CorvaneError::service(name, "Binary service has no binary specified");
}

CorvaneError binary_not_found(const std::filesystem::path& executable, const std::string& binary) {
  return CorvaneError::file_system(executable, fmt::format("Binary '{}' not found", binary));
}

// Only the cause's message() is carried over, so the result is a file-system error on the
// executable whatever kind the cause was.
CorvaneError binary_metadata(const std::filesystem::path& executable, const CorvaneError& cause) {
  return CorvaneError::file_system(executable, fmt::format("Failed to get binary metadata: {}", cause.message()));
}

CorvaneError execute_permission(const std::filesystem::path& executable, const CorvaneError& cause) {
  return CorvaneError::file_system(executable, fmt::format("Failed to set execute permission: {}", cause.message()));
}

CorvaneError data_directory(const std::filesystem::path& directory, const CorvaneError& cause) {
  return CorvaneError::file_system(directory,
                                   fmt::format("Failed to create service data directory: {}", cause.message()));
}

CorvaneError spawn_failed(const std::string& name, const CorvaneError& cause) {
  return CorvaneError::service(name, fmt::format("Failed to spawn process: {}", cause.message()));
}

CorvaneError no_pid(const std::string& name) { return CorvaneError::service(name, "Failed to get PID"); }

CorvaneError relay_failed(const std::string& name, const CorvaneError& cause) {
  return CorvaneError::service(name, fmt::format("Failed to spawn log relay: {}", cause.message()));
}

// Plain text rather than a CorvaneError. `what` is inserted unchanged, so "restart" ends the
// sentence with "dropping the queued restart".
std::string dropped_as_stopped(const std::string& name, std::string_view what) {
  return fmt::format("Service '{}' was stopped by the user; dropping the queued {}", name, what);
}

}  // namespace corvane::reconciler::controller::start_messages
