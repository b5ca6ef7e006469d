#pragma once
// The header fields of a request or response, in arrival order. Names keep the case they came in;
// look-ups ignore case, as HTTP field names do.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.hpp"

namespace corvane::http {

using base::iequals;
// Without the spaces and tabs HTTP allows around list elements and parameters.
std::string_view trim_optional_whitespace(std::string_view text) noexcept;

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the field, if present.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  // How many fields of that name there are.
  std::size_t count(std::string_view name) const noexcept;

  // Appends a field even when one of that name exists.
  void add(std::string name, std::string value);
  // Replaces every field of that name with one.
  void set(std::string_view name, std::string value);
  void remove(std::string_view name);

  const std::vector<Field>& fields() const noexcept { return fields_; }
  bool empty() const noexcept { return fields_.empty(); }
  void reserve(std::size_t count) { fields_.reserve(count); }

 private:
  std::vector<Field> fields_;
};

}  // namespace corvane::http
