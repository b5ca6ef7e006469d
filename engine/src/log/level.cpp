#include "log/level.hpp"

#include <array>
#include <utility>

namespace corvane::log {

namespace {

constexpr std::array<std::pair<Level, std::string_view>, 4> level_names{{
    {Level::Debug, "DEBUG"},
    {Level::Info, "INFO"},
    {Level::Warn, "WARN"},
    {Level::Error, "ERROR"},
}};

bool equal_ignoring_case(std::string_view text, std::string_view upper_word) {
  if (text.size() != upper_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != upper_word[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view level_name(Level level) {
  for (const auto& [candidate, name] : level_names) {
    if (candidate == level) return name;
  }
  return "UNKNOWN";
}

std::optional<Level> parse_level(std::string_view text) {
  for (const auto& [level, name] : level_names) {
    if (equal_ignoring_case(text, name)) return level;
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, Level level) { return out << level_name(level); }

}  // namespace corvane::log
