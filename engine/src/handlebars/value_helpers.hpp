#pragma once
// The helpers that yield a value: lookup, log, eq, ne, gt, gte, lt, lte, and, or, not, len.
// Their argument counts were checked when the template was compiled.

#include <span>

#include "handlebars/helper_table.hpp"
#include "handlebars/operand.hpp"

namespace corvane::handlebars {

Operand call_value_helper(Helper helper, std::span<const Operand> params);

}  // namespace corvane::handlebars
