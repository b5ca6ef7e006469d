#pragma once
// Small builders for the document's JSON values: objects keep the order in which members are given.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/document/value.hpp"

namespace corvane::api::openapi {

using utils::document::Value;

Value text(std::string_view value);
Value texts(std::initializer_list<std::string_view> values);
// An object with these members, in this order.
Value object(std::vector<std::pair<std::string, Value>> members);
// Appends a member; `target` must be an object.
void put(Value& target, std::string_view key, Value value);
// Lines joined by single line feeds, none after the last.
std::string lines(std::initializer_list<std::string_view> parts);

}  // namespace corvane::api::openapi
