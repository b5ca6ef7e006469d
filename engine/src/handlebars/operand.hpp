#pragma once
// A value met while rendering: either a reference into the context or the template, or a value
// that a helper made. An empty Operand is a missing value (JavaScript's undefined).

#include <optional>
#include <string_view>
#include <vector>

#include "document/value.hpp"

namespace corvane::handlebars {

class Operand {
 public:
  Operand() = default;

  static Operand reference(const document::Value* value) {
    Operand operand;
    operand.reference_ = value;
    return operand;
  }
  static Operand owned(document::Value value) {
    Operand operand;
    operand.owned_ = std::move(value);
    return operand;
  }

  // nullptr when missing.
  const document::Value* get() const { return owned_ ? &*owned_ : reference_; }
  bool is_owned() const { return owned_.has_value(); }

 private:
  const document::Value* reference_ = nullptr;
  std::optional<document::Value> owned_;
};

// A `key=value` argument after evaluation.
struct NamedOperand {
  std::string_view name;
  Operand value;
};
using HashValues = std::vector<NamedOperand>;

inline const Operand* find_hash_value(const HashValues& hash, std::string_view name) {
  for (const NamedOperand& entry : hash) {
    if (entry.name == name) return &entry.value;
  }
  return nullptr;
}

}  // namespace corvane::handlebars
