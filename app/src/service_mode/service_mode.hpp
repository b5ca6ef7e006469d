#pragma once
// Where this process's engine runs: inside the shell (embedded) or as the installed OS service
// that the shell only watches (external), and the start-up decision between the two.

#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace app_lib::service_mode {

enum class ServiceMode { Embedded, External };

// "embedded" or "external": the payload of `service:mode` and the bridge's `mode`.
std::string_view to_text(ServiceMode mode);

// The installer operations the decision asks, both blocking.
struct ModeProbes {
  std::function<tl::expected<bool, std::string>()> is_service_installed;
  std::function<bool()> is_daemon_healthy;
};

// External only when the OS service is installed and answers its health probe; the progress goes
// to `print`, one line per call.
ServiceMode detect_service_mode(const ModeProbes& probes, const std::function<void(std::string_view)>& print);

}  // namespace app_lib::service_mode
