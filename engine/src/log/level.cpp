/*
 * Maps levels to names and back through one table, so the name printed for a listed level can be
 * parsed again.
 */
#include "log/level.hpp"

#include <array>
#include <utility>

#include "base/ascii.hpp"

namespace corvane::log {

namespace {

// A level added to the enum needs a row here; without one it prints as "UNKNOWN" and cannot be
// parsed.
constexpr std::array<std::pair<Level, std::string_view>, 4> level_names{{
    {Level::Debug, "DEBUG"},
    {Level::Info, "INFO"},
    {Level::Warn, "WARN"},
    {Level::Error, "ERROR"},
}};

}  // namespace

std::string_view level_name(Level level) {
  for (const auto& [candidate, name] : level_names) {
    if (candidate == level) return name;
  }
  return "UNKNOWN";
}

std::optional<Level> parse_level(std::string_view text) {
  for (const auto& [level, name] : level_names) {
    if (base::iequals(text, name)) return level;
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, Level level) { return out << level_name(level); }

}  // namespace corvane::log
