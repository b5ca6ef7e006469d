#pragma once
// The `service:*` events the shell sends to its webviews.

#include <string>

#include "service_installer/application_handle.hpp"
#include "shell/event_name.hpp"

namespace app_lib::service_installer {

using app_lib::is_valid_event_name;

// Sends `message` as a JSON string under `name`. A name that fails the rule, or a failed send, is
// dropped silently.
void emit_service_event(const ApplicationHandle& app, const std::string& name, const std::string& message);

}  // namespace app_lib::service_installer
