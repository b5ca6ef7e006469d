#pragma once
// A place in a text: 1-based line and column (in bytes); 0 means unknown.

#include <cstdint>

namespace corvane::document {

struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  friend bool operator==(const Position&, const Position&) = default;
};

}  // namespace corvane::document
