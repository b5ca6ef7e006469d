#pragma once
// A service's restart policy: when the engine may restart an unhealthy instance, and the restart
// delays, which are only checked for form.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "error/result.hpp"
#include "manifest/record_io.hpp"
#include "document/typed_reader.hpp"

namespace corvane::manifest {

enum class RestartMode : std::uint8_t { Never, Limited, Always };

// The manifest word: "never", "limited", "always".
std::string_view restart_mode_word(RestartMode mode);
// The name log messages show: "Never", "Limited", "Always".
std::string_view diagnostic_name(RestartMode mode);
std::ostream& operator<<(std::ostream& out, RestartMode mode);

std::string default_restart_delay();
std::string default_restart_max_delay();

struct RestartConfig {
  RestartMode mode = RestartMode::Limited;
  std::uint32_t attempts = 3;  // restarts allowed in Limited mode
  std::string delay = default_restart_delay();
  std::string max_delay = default_restart_max_delay();

  // Both delays must be durations; `delay` is checked first and a bad one ends the check.
  Result<void> validate() const;

  friend bool operator==(const RestartConfig&, const RestartConfig&) = default;
};

document::ReadResult<RestartConfig> read_restart_config(const document::Value& value, document::ReadMode mode);
void write_restart_config(document::JsonWriter& out, const RestartConfig& restart);

}  // namespace corvane::manifest

template <>
struct fmt::formatter<corvane::manifest::RestartMode> : fmt::formatter<std::string_view> {
  auto format(corvane::manifest::RestartMode mode, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(corvane::manifest::diagnostic_name(mode), ctx);
  }
};
