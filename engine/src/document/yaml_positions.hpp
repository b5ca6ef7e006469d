#pragma once
// Turns libyaml's marks (0-based, columns counted in characters) into Positions (1-based, columns
// counted in bytes like every other reader's).

#include <cstddef>
#include <string_view>

#include <yaml.h>

#include "document/position.hpp"

namespace corvane::document {

class YamlPositions {
 public:
  // `text` is what libyaml reads, UTF-8; it must outlive this object.
  explicit YamlPositions(std::string_view text);

  // Walks from the previous mark, so marks in document order cost linear time in all.
  Position at(const yaml_mark_t& mark);

  // For libyaml's reader errors, which carry a byte offset instead of a mark.
  Position at_offset(std::size_t offset) const;

 private:
  // A character index of libyaml and the byte offset where that character starts.
  struct Cursor {
    std::size_t index = 0;
    std::size_t offset = 0;
  };

  std::size_t byte_offset(Cursor& cursor, std::size_t index) const;

  std::string_view text_;
  bool ascii_;
  Cursor line_start_;
  Cursor mark_;
};

}  // namespace corvane::document
