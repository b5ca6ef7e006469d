#include "document/read_error.hpp"

#include <fmt/format.h>

namespace corvane::document {

std::string ReadError::to_string() const {
  if (position.line == 0) return message;
  return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

}  // namespace corvane::document
