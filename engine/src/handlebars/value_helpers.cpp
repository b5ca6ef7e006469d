/*
 * Computes the results of the value helpers: call_value_helper picks a case and reads its operands
 * as value pointers, where a null pointer is a missing value. Equality goes through values_equal,
 * which recurses into arrays and objects, while the ordering helpers share order; both hand number
 * pairs to compare_numbers. Results are operands owning a new value, apart from lookup, which
 * returns what lookup_property finds, and the cases that yield an empty operand.
 */
#include "handlebars/value_helpers.hpp"

#include <compare>
#include <optional>

#include "handlebars/property_lookup.hpp"
#include "handlebars/truthiness.hpp"
#include "handlebars/value_text.hpp"

namespace corvane::handlebars {
namespace {

using document::Type;
using document::Value;

// Integers are compared as integers so that large ones keep their full precision; once either side
// is a float, both are compared as doubles. NaN then comes out unordered, which makes it unequal
// even to itself.
std::partial_ordering compare_numbers(const Value& a, const Value& b) {
  if (a.type() != Type::Float && b.type() != Type::Float) {
    // Integer holds only negative numbers, Unsigned only the others.
    if (a.type() != b.type()) return a.type() == Type::Integer ? std::partial_ordering::less : std::partial_ordering::greater;
    if (a.type() == Type::Integer) return a.as_integer() <=> b.as_integer();
    return a.as_unsigned() <=> b.as_unsigned();
  }
  return a.as_double() <=> b.as_double();
}

// Missing and null are one thing here: a template cannot tell them apart anywhere else either.
bool is_nothing(const Value* value) { return value == nullptr || value->is_null(); }

bool values_equal(const Value* a, const Value* b) {
  if (is_nothing(a) || is_nothing(b)) return is_nothing(a) && is_nothing(b);
  if (a->is_number() && b->is_number()) return compare_numbers(*a, *b) == std::partial_ordering::equivalent;
  if (a->type() != b->type()) return false;
  switch (a->type()) {
    case Type::Bool: return a->as_bool() == b->as_bool();
    case Type::String: return a->text() == b->text();
    case Type::Array: {
      if (a->items().size() != b->items().size()) return false;
      for (std::size_t i = 0; i < a->items().size(); ++i) {
        if (!values_equal(&a->items()[i], &b->items()[i])) return false;
      }
      return true;
    }
    case Type::Object: {
      // Members are paired by index, so equality depends on the order in which members() yields
      // them.
      if (a->members().size() != b->members().size()) return false;
      for (std::size_t i = 0; i < a->members().size(); ++i) {
        const auto& left = a->members()[i];
        const auto& right = b->members()[i];
        if (left.key.text() != right.key.text() || !values_equal(&left.value, &right.value)) return false;
      }
      return true;
    }
    default: return false;
  }
}

// Numbers order with numbers and strings with strings (by bytes); any other pair is unordered,
// so every comparison of it is false.
std::partial_ordering order(const Value* a, const Value* b) {
  if (a == nullptr || b == nullptr) return std::partial_ordering::unordered;
  if (a->is_number() && b->is_number()) return compare_numbers(*a, *b);
  if (a->is_string() && b->is_string()) return a->text() <=> b->text();
  return std::partial_ordering::unordered;
}

Operand boolean(bool value) { return Operand::owned(Value::boolean(value)); }

// Types other than array, object and string keep the length 0, as does a missing value. Objects
// count what visible_members returns, not members() directly.
Operand length_of(const Value* value) {
  std::size_t length = 0;
  if (value != nullptr) {
    if (value->is_array()) length = value->items().size();
    if (value->is_object()) length = visible_members(*value).size();
    if (value->is_string()) length = text_length(value->text());
  }
  return Operand::owned(Value::unsigned_integer(length));
}

Operand lookup(const Operand& container, const Value* key) {
  if (key == nullptr || key->is_null()) return {};
  std::string name;
  if (key->is_string()) {
    name = key->text();
  } else {
    // A key that is not a string is looked up by its rendered text, so the number 1 finds the
    // property "1".
    append_value_text(name, key);
  }
  return lookup_property(container, name);
}

}  // namespace

// The cases index params without a bounds check and rely on the argument counts checked at compile
// time.
Operand call_value_helper(Helper helper, std::span<const Operand> params) {
  const auto param = [&](std::size_t i) { return params[i].get(); };
  switch (helper) {
    case Helper::Lookup: return lookup(params[0], param(1));
    case Helper::Log: return {};  // rendering writes no logs
    case Helper::Eq: return boolean(values_equal(param(0), param(1)));
    case Helper::Ne: return boolean(!values_equal(param(0), param(1)));
    case Helper::Gt: return boolean(order(param(0), param(1)) == std::partial_ordering::greater);
    case Helper::Gte: {
      // Tests for both accepted results instead of negating less: an unordered pair, such as a
      // string and a number, would otherwise count as true.
      const auto ordering = order(param(0), param(1));
      return boolean(ordering == std::partial_ordering::greater || ordering == std::partial_ordering::equivalent);
    }
    case Helper::Lt: return boolean(order(param(0), param(1)) == std::partial_ordering::less);
    case Helper::Lte: {
      const auto ordering = order(param(0), param(1));
      return boolean(ordering == std::partial_ordering::less || ordering == std::partial_ordering::equivalent);
    }
    case Helper::And: {
      // Yields a boolean, not the deciding operand, and stops at the first false one. With no
      // operands And gives true and Or gives false.
      for (const Operand& operand : params) {
        if (!is_truthy(operand.get())) return boolean(false);
      }
      return boolean(true);
    }
    case Helper::Or: {
      for (const Operand& operand : params) {
        if (is_truthy(operand.get())) return boolean(true);
      }
      return boolean(false);
    }
    case Helper::Not: return boolean(!is_truthy(param(0)));
    case Helper::Len: return length_of(param(0));
    case Helper::If:
    case Helper::Unless:
    case Helper::Each:
    case Helper::With:
    case Helper::Raw: break;  // block helpers never reach here: the compiler refuses them as values
  }
  return {};
}

}  // namespace corvane::handlebars
