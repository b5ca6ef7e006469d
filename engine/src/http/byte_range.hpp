#pragma once
// The Range request header, for a representation of known size. Only "bytes" ranges are read;
// a header that cannot be read is ignored, as if absent.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::http {

struct ByteRange {
  enum class Kind { Ignored, Satisfiable, Unsatisfiable, Multiple };
  Kind kind = Kind::Ignored;
  std::uint64_t first = 0;  // with Satisfiable: inclusive bounds within the size
  std::uint64_t last = 0;

  std::uint64_t length() const noexcept { return last - first + 1; }
};

ByteRange parse_byte_range(std::optional<std::string_view> range, std::uint64_t size);

}  // namespace corvane::http
