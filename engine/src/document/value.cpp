/*
 * Builds values and reads them back. The factories for null, booleans and numbers set the type and
 * the matching union member and leave the payload slot alone; those for strings and collections
 * move their content into that slot. The text, items and members accessors go by what the slot
 * holds, not by the type, so a YAML number can have text as well. The const accessors fall back to
 * shared empty objects, while the non-const ones replace a slot of another kind.
 */
#include "document/value.hpp"

namespace corvane::document {

Value Value::null(Position at) {
  Value v;
  v.position_ = at;
  return v;
}

Value Value::boolean(bool value, Position at) {
  Value v;
  v.type_ = Type::Bool;
  v.bool_ = value;
  v.position_ = at;
  return v;
}

Value Value::integer(std::int64_t value, Position at) {
  // Equality compares types first, so 5 made here and 5 made by unsigned_integer have to end up
  // with the same type.
  if (value >= 0) return unsigned_integer(static_cast<std::uint64_t>(value), at);
  Value v;
  v.type_ = Type::Integer;
  v.integer_ = value;
  v.position_ = at;
  return v;
}

Value Value::unsigned_integer(std::uint64_t value, Position at) {
  Value v;
  v.type_ = Type::Unsigned;
  v.unsigned_ = value;
  v.position_ = at;
  return v;
}

Value Value::floating(double value, Position at) {
  Value v;
  v.type_ = Type::Float;
  v.float_ = value;
  v.position_ = at;
  return v;
}

Value Value::string(std::string value, Position at) {
  Value v;
  v.type_ = Type::String;
  v.payload_ = std::move(value);
  v.position_ = at;
  return v;
}

Value Value::array(Array items, Position at) {
  Value v;
  v.type_ = Type::Array;
  v.payload_ = std::move(items);
  v.position_ = at;
  return v;
}

Value Value::object(Object members, Position at) {
  Value v;
  v.type_ = Type::Object;
  v.payload_ = std::move(members);
  v.position_ = at;
  return v;
}

// Type and number stay as the typed factory set them and only the payload is replaced: the scalar
// 0x10 holds the unsigned 16 and the text "0x10". A string's own payload is overwritten too, so it
// need not be filled beforehand.
Value Value::yaml_scalar(Value typed, std::string written, bool plain) {
  typed.origin_ = Origin::Yaml;
  typed.plain_ = plain;
  typed.payload_ = std::move(written);
  return typed;
}

// Returns a reference to this same object, so the result has to be moved into a new value before a
// temporary ends.
Value&& Value::from_yaml() && {
  origin_ = Origin::Yaml;
  return std::move(*this);
}

// 64-bit integers above 2^53 may be rounded to the nearest double; a value that is not a number
// gives 0.
double Value::as_double() const {
  switch (type_) {
    case Type::Integer: return static_cast<double>(integer_);
    case Type::Unsigned: return static_cast<double>(unsigned_);
    case Type::Float: return float_;
    default: return 0;
  }
}

namespace {

// These outlive the calls, which lets the const accessors return a reference even when the payload
// holds something else.
const std::string kNoText;
const Array kNoItems;
const Object kNoMembers;

}  // namespace

const std::string& Value::text() const {
  const auto* text = std::get_if<std::string>(&payload_);
  return text ? *text : kNoText;
}

std::string&& Value::take_text() && {
  // Makes std::get below succeed for any value; a collection would lose its elements here.
  if (!std::holds_alternative<std::string>(payload_)) payload_.emplace<std::string>();
  return std::move(std::get<std::string>(payload_));
}

const Array& Value::items() const {
  const auto* items = std::get_if<Array>(&payload_);
  return items ? *items : kNoItems;
}

Array& Value::items() {
  // The type is left as it is, so this does not turn a scalar into an array, yet it does drop the
  // scalar's text.
  if (!std::holds_alternative<Array>(payload_)) payload_.emplace<Array>();
  return std::get<Array>(payload_);
}

const Object& Value::members() const {
  const auto* members = std::get_if<Object>(&payload_);
  return members ? *members : kNoMembers;
}

Object& Value::members() {
  if (!std::holds_alternative<Object>(payload_)) payload_.emplace<Object>();
  return std::get<Object>(payload_);
}

const Value* Value::find(std::string_view key) const {
  // Keys are compared by text, so the YAML key 1 is found as "1". A value that is not an object
  // has no members to walk and ends at nullptr.
  for (const Member& member : members()) {
    if (member.key.text() == key) return &member.value;
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  // Past this check both sides have one type, so a single union member is compared. The written
  // text of YAML numbers plays no part: 0x10 equals 16.
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Type::Null: return true;
    case Type::Bool: return a.bool_ == b.bool_;
    case Type::Integer: return a.integer_ == b.integer_;
    case Type::Unsigned: return a.unsigned_ == b.unsigned_;
    case Type::Float: return a.float_ == b.float_;
    case Type::String: return a.text() == b.text();
    case Type::Array: return a.items() == b.items();
    case Type::Object: return a.members() == b.members();
  }
  return false;
}

std::string_view type_name(Type type) {
  switch (type) {
    case Type::Null: return "null";
    case Type::Bool: return "boolean";
    case Type::Integer: return "integer";
    case Type::Unsigned: return "integer";
    case Type::Float: return "floating point";
    case Type::String: return "string";
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

}  // namespace corvane::document
