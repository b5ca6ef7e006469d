#pragma once
// The helpers that yield a value: lookup, log, eq, ne, gt, gte, lt, lte, and, or, not, len.
// Their argument counts were checked when the template was compiled.

#include <span>

#include "utils/handlebars/helper_table.hpp"
#include "utils/handlebars/operand.hpp"

namespace corvane::utils::handlebars {

Operand call_value_helper(Helper helper, std::span<const Operand> params);

}  // namespace corvane::utils::handlebars
