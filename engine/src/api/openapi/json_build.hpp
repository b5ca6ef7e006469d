#pragma once
// Small builders for the document's JSON values: objects keep the order in which members are given.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/value.hpp"

namespace corvane::api::openapi {

using document::Value;

// One member in a braced list of members. The elements of an initializer_list are const, and
// copying them would copy whole subtrees at every level of the document; the builders move out
// of these mutable fields instead.
struct Entry {
  Entry(std::string_view key_, Value value_) : key(key_), value(std::move(value_)) {}
  mutable std::string key;
  mutable Value value;
};

// A value in a braced list that the builders move from, as with Entry.
struct Movable {
  Movable(Value value_) : value(std::move(value_)) {}
  mutable Value value;
};

Value text(std::string_view value);
Value texts(std::initializer_list<std::string_view> values);
// An object with these members, in this order.
Value object(std::initializer_list<Entry> members);
// Appends a member; `target` must be an object.
void put(Value& target, std::string_view key, Value value);
// Lines joined by single line feeds, none after the last.
std::string lines(std::initializer_list<std::string_view> parts);

}  // namespace corvane::api::openapi
