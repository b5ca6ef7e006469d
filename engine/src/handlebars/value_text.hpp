#pragma once
// How a value reads in the output. It follows JavaScript's string conversion, as handlebars does:
// integers in decimal, floats in their shortest round-trip form, arrays as their items joined by
// commas, objects as "[object Object]", null and missing values as nothing.

#include <string>

#include "document/value.hpp"

namespace corvane::handlebars {

void append_value_text(std::string& out, const document::Value* value);

// JavaScript's Number::toString: 1.5, 100, 1e+21, 1e-7, NaN, Infinity.
std::string number_text(double value);

}  // namespace corvane::handlebars
