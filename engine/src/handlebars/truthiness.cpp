/*
 * Applies JavaScript's falsiness to a value, then adjusts it for handlebars: is_empty also catches
 * empty arrays but lets zero through, and is_truthy builds on both checks. A null pointer stands
 * for a missing value.
 */
#include "handlebars/truthiness.hpp"

#include <cmath>

namespace corvane::handlebars {

using document::Type;
using document::Value;

namespace {

bool is_zero(const Value& value) {
  switch (value.type()) {
    case Type::Integer: return false;  // always negative
    case Type::Unsigned: return value.as_unsigned() == 0;
    case Type::Float: return value.as_double() == 0;
    default: return false;
  }
}

// JavaScript's `!value`.
bool is_falsy(const Value* value) {
  if (value == nullptr) return true;
  switch (value->type()) {
    case Type::Null: return true;
    case Type::Bool: return !value->as_bool();
    case Type::Integer:
    case Type::Unsigned:
    case Type::Float: return is_zero(*value) || std::isnan(value->as_double());
    case Type::String: return value->text().empty();
    case Type::Array:
    case Type::Object: return false;
  }
  return false;
}

}  // namespace

bool is_empty(const Value* value) {
  if (value != nullptr && value->is_array()) return value->items().empty();
  return is_falsy(value) && !(value != nullptr && is_zero(*value));
}

bool is_truthy(const Value* value, bool include_zero) {
  // With include_zero the falsy test is skipped, but is_empty still rejects null, "" and NaN: 0
  // gives true and NaN gives false.
  if (!include_zero && is_falsy(value)) return false;
  return !is_empty(value);
}

}  // namespace corvane::handlebars
