#pragma once
// The coarse state of one service, shown and written as its capitalised variant name ("Running").

#include <cstdint>
#include <ostream>
#include <string_view>

#include <fmt/format.h>

#include "document/json_writer.hpp"

namespace corvane::reconciler {

enum class ServiceState : std::uint8_t { Stopped, Downloading, Starting, Running, Stopping, Failed };

std::string_view to_string(ServiceState state);
std::ostream& operator<<(std::ostream& out, ServiceState state);
void write_service_state(document::JsonWriter& out, ServiceState state);

}  // namespace corvane::reconciler

template <>
struct fmt::formatter<corvane::reconciler::ServiceState> : fmt::formatter<std::string_view> {
  auto format(corvane::reconciler::ServiceState state, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(corvane::reconciler::to_string(state), ctx);
  }
};
