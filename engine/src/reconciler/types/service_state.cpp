/*
 * Gives each service state its capitalised word; the stream operator and the JSON writer both go
 * through to_string, so logs and JSON agree.
 */
#include "reconciler/types/service_state.hpp"

namespace corvane::reconciler {

std::string_view to_string(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped: return "Stopped";
    case ServiceState::Downloading: return "Downloading";
    case ServiceState::Starting: return "Starting";
    case ServiceState::Running: return "Running";
    case ServiceState::Stopping: return "Stopping";
    case ServiceState::Failed: return "Failed";
  }
  // Only a value outside the enumerators falls through to this line.
  return "Stopped";
}

std::ostream& operator<<(std::ostream& out, ServiceState state) { return out << to_string(state); }

void write_service_state(document::JsonWriter& out, ServiceState state) { out.string(to_string(state)); }

}  // namespace corvane::reconciler
