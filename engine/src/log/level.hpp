#pragma once
// Severity of a log event, ordered from the most verbose to the most severe.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace corvane::log {

enum class Level : std::uint8_t { Debug, Info, Warn, Error };

// "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view level_name(Level level);

// Reads debug, info, warn or error in any letter case.
std::optional<Level> parse_level(std::string_view text);

std::ostream& operator<<(std::ostream& out, Level level);

}  // namespace corvane::log
