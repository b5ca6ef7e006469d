#pragma once
// Handlebars' conditions. A value is false when it is missing, null, false, "", 0, NaN or an empty
// array; objects are true even when empty. `include_zero` makes 0 count as true (as `if` allows).

#include "document/value.hpp"

namespace corvane::handlebars {

bool is_truthy(const document::Value* value, bool include_zero = false);

// What `with` skips: every false value except the number 0.
bool is_empty(const document::Value* value);

}  // namespace corvane::handlebars
