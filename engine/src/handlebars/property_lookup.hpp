#pragma once
// One step along a path: an object's member (the last of repeated keys, as maps read elsewhere),
// an array's item by decimal index, or the `length` of an array or a string. Anything else is missing.

#include <cstddef>
#include <string_view>
#include <vector>

#include "handlebars/operand.hpp"

namespace corvane::handlebars {

Operand lookup_property(const Operand& parent, std::string_view name);

// An object's members as lookups see them: each key once, with its last value, in document order.
std::vector<const document::Member*> visible_members(const document::Value& object);

// A string's length in characters (code points), not bytes.
std::size_t text_length(std::string_view text);

}  // namespace corvane::handlebars
