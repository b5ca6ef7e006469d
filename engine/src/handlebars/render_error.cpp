/*
 * Turns a byte offset into a line and column, and a failure into its message.
 */
#include "handlebars/render_error.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace corvane::handlebars {

std::string RenderError::to_string() const {
  if (position.line == 0) return description;
  return fmt::format("{} at line {} column {}", description, position.line, position.column);
}

RenderError error_at(std::string_view source, std::size_t offset, std::string description) {
  offset = std::min(offset, source.size());
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (source[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {std::move(description), {line, static_cast<std::uint32_t>(offset - line_start + 1)}};
}

}  // namespace corvane::handlebars
