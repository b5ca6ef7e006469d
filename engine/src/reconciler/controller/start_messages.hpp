#pragma once
// The errors a start makes itself, and its notice of a start dropped, each built here only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.hpp"

namespace corvane::reconciler::controller::start_messages {

CorvaneError invalid_name(const std::string& name);
CorvaneError port_held_by_service(const std::string& name, std::uint16_t port, const std::string& holder);
CorvaneError port_held_by_unknown(const std::string& name, std::uint16_t port);
CorvaneError not_binary(const std::string& name);
CorvaneError no_binary(const std::string& name);
CorvaneError binary_not_found(const std::filesystem::path& executable, const std::string& binary);
CorvaneError binary_metadata(const std::filesystem::path& executable, const CorvaneError& cause);
CorvaneError execute_permission(const std::filesystem::path& executable, const CorvaneError& cause);
CorvaneError data_directory(const std::filesystem::path& directory, const CorvaneError& cause);
CorvaneError spawn_failed(const std::string& name, const CorvaneError& cause);
CorvaneError no_pid(const std::string& name);
CorvaneError relay_failed(const std::string& name, const CorvaneError& cause);

// A start or restart (`what`) the loop decided, dropped at its turn: the user stopped the service.
std::string dropped_as_stopped(const std::string& name, std::string_view what);

}  // namespace corvane::reconciler::controller::start_messages
