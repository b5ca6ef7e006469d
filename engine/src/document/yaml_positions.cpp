/*
 * Converts libyaml's character counts into byte columns. In pure ASCII text the two agree and a
 * mark is used directly. Otherwise two cursors, one for line starts and one for marks, each
 * remember a character index with its byte offset and walk on from there. Byte offsets from reader
 * errors bypass the cursors and are resolved by counting newlines from the start.
 */
#include "document/yaml_positions.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace corvane::document {
namespace {

std::uint32_t clamp_to_u32(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

bool is_ascii(std::string_view text) {
  unsigned char seen = 0;
  // The high bit survives in the union of all bytes if even one byte has it.
  for (const char c : text) seen |= static_cast<unsigned char>(c);
  return seen < 0x80;
}

// libyaml has validated what it read, so the lead byte tells the length.
std::size_t utf8_width(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

YamlPositions::YamlPositions(std::string_view text) : text_(text), ascii_(is_ascii(text)) {}

std::size_t YamlPositions::byte_offset(Cursor& cursor, std::size_t index) const {
  cursor.offset = std::min(cursor.offset, text_.size());
  // Steps back one character at a time, over continuation bytes to a lead byte. In "aéb" index 2
  // is offset 3, and going back to index 1 gives offset 1.
  while (cursor.index > index) {
    if (cursor.offset == 0) {
      cursor = {};
      break;
    }
    do {
      --cursor.offset;
    } while (cursor.offset > 0 && is_continuation_byte(text_[cursor.offset]));
    --cursor.index;
  }
  while (cursor.index < index && cursor.offset < text_.size()) {
    cursor.offset += utf8_width(static_cast<unsigned char>(text_[cursor.offset]));
    ++cursor.index;
  }
  return std::min(cursor.offset, text_.size());
}

Position YamlPositions::at(const yaml_mark_t& mark) {
  const std::uint32_t line = clamp_to_u32(mark.line + 1);
  if (ascii_) return {line, clamp_to_u32(mark.column + 1)};
  // Index minus column is the index of the line's first character; the min keeps the unsigned
  // subtraction from wrapping. For x in "é: x" index and column are 3, the line starts at 0 and x
  // at byte 4, so the column is 5.
  const std::size_t line_start = byte_offset(line_start_, mark.index - std::min(mark.column, mark.index));
  const std::size_t offset = byte_offset(mark_, mark.index);
  return {line, clamp_to_u32(offset - line_start + 1)};
}

Position YamlPositions::at_offset(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  const std::string_view before = text_.substr(0, offset);
  const std::size_t last_break = before.rfind('\n');
  const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return {clamp_to_u32(lines + 1), clamp_to_u32(offset - line_start + 1)};
}

}  // namespace corvane::document
