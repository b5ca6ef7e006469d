/*
 * Converts a field's typed value to text by visiting its variant, and finds an event's kept fields
 * by a linear scan.
 */
#include "log/event.hpp"

#include <fmt/format.h>

namespace corvane::log {

namespace {

struct FieldText {
  std::string operator()(std::string_view value) const { return std::string(value); }
  std::string operator()(bool value) const { return value ? "true" : "false"; }
  // Sees only the integers and double: for text and bool the non-template overloads win.
  template <class Number>
  std::string operator()(Number value) const {
    return fmt::format("{}", value);
  }
};

}  // namespace

std::string Field::text() const { return std::visit(FieldText{}, value_); }

std::optional<std::string_view> Event::field(std::string_view name) const {
  for (const EventField& field : fields) {
    // The view points into this event and must not outlive it.
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

}  // namespace corvane::log
