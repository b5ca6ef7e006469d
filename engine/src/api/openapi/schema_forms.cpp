/*
 * Supplies the building blocks from which the component schemas are put together as JSON values.
 * Simple forms start from a "type" and add keys in a fixed order; object forms collect their
 * properties, sort them by name and derive the "required" list from the flags. Descriptions are
 * added by the outermost step, which keeps them last. The forms take values and move them along,
 * so a schema passed in is used up.
 */
#include "api/openapi/schema_forms.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace corvane::api::openapi {

namespace {

Value typed(std::string_view type) { return object({{"type", text(type)}}); }

Value integer_schema(bool with_format, bool with_minimum) {
  Value schema = typed("integer");
  if (with_format) put(schema, "format", text("int32"));
  // An integer 0: a validator or a strict reader may take 0.0 for another value.
  if (with_minimum) put(schema, "minimum", Value::unsigned_integer(0));
  return schema;
}

// Elements of an initializer_list are const; moving out of them works only because the members of
// Property are mutable. The given list is left with moved-from names and schemas and must not be
// read again. The spare slot is for the tag that tagged_variant adds.
std::vector<Property> moved_out(std::initializer_list<Property> given) {
  std::vector<Property> properties;
  properties.reserve(given.size() + 1);
  for (const Property& property : given) {
    properties.push_back({std::move(property.name), std::move(property.schema), property.required});
  }
  return properties;
}

// The required names are collected before the sort, so they keep the caller's order: fields given
// as "version" then "host", both required, yield required ["version", "host"] but properties
// "host", "version".
Value object_schema_of(std::vector<Property> properties, std::string_view description) {
  document::Array required;
  for (const Property& property : properties) {
    if (property.required) required.push_back(text(property.name));
  }
  std::stable_sort(properties.begin(), properties.end(),
                   [](const Property& a, const Property& b) { return a.name < b.name; });
  Value by_name = object({});
  for (Property& property : properties) put(by_name, property.name, std::move(property.schema));

  Value schema = typed("object");
  put(schema, "properties", std::move(by_name));
  // Left out altogether when no property is required; older JSON Schema drafts do not allow an
  // empty "required" array.
  if (!required.empty()) put(schema, "required", Value::array(std::move(required)));
  return described(std::move(schema), description);
}

}  // namespace

Value string_schema() { return typed("string"); }
Value boolean_schema() { return typed("boolean"); }
Value unsigned_schema() { return integer_schema(true, true); }
Value count_schema() { return integer_schema(false, true); }
Value signed_schema() { return integer_schema(true, false); }

Value float_schema() {
  Value schema = typed("number");
  put(schema, "format", text("float"));
  return schema;
}

Value date_time_schema() {
  Value schema = typed("string");
  put(schema, "format", text("date-time"));
  return schema;
}

// Turns {"type": "string", "format": "date-time"} into {"type": ["string", "null"], "format":
// "date-time"}. Only the top-level "type" is changed, and it must hold a single word. A schema
// without "type", such as a reference, comes back as it was; nullable_reference is the form for
// that.
Value nullable(Value schema) {
  for (auto& member : schema.members()) {
    if (member.key.text() != "type") continue;
    // A copy, so that the text stays valid while the member it came from is replaced.
    std::string type = member.value.text();
    member.value = texts({type, "null"});
  }
  return schema;
}

Value array_of(Value items) {
  Value schema = typed("array");
  put(schema, "items", std::move(items));
  return schema;
}

Value map_to(Value values) {
  Value schema = typed("object");
  put(schema, "propertyNames", string_schema());
  put(schema, "additionalProperties", std::move(values));
  return schema;
}

// The name "LogSource" becomes "#/components/schemas/LogSource". Nothing here checks that such a
// component exists.
Value reference(std::string_view name, std::string_view description) {
  Value schema = object({{"$ref", text(std::string(schema_prefix) + std::string(name))}});
  return described(std::move(schema), description);
}

Value nullable_reference(std::string_view name, std::string_view description) {
  document::Array choices;
  choices.push_back(typed("null"));
  choices.push_back(reference(name, description));
  return object({{"oneOf", Value::array(std::move(choices))}});
}

Value word(std::string_view tag) {
  Value schema = typed("string");
  put(schema, "enum", texts({tag}));
  return schema;
}

Value enumeration(std::initializer_list<std::string_view> words, std::string_view description) {
  Value schema = typed("string");
  put(schema, "enum", texts(words));
  return described(std::move(schema), description);
}

// Call this after the other keys are in place, since "description" is meant to come last.
Value described(Value schema, std::string_view description) {
  if (!description.empty()) put(schema, "description", text(description));
  return schema;
}

Value object_schema(std::initializer_list<Property> properties, std::string_view description) {
  return object_schema_of(moved_out(properties), description);
}

// An instance must satisfy both parts at once. This works for objects because object_schema does
// not forbid properties it doesn't list.
Value all_of_schemas(Value flattened, Value rest, std::string_view description) {
  document::Array parts;
  parts.push_back(std::move(flattened));
  parts.push_back(std::move(rest));
  return described(object({{"allOf", Value::array(std::move(parts))}}), description);
}

Value one_of(std::initializer_list<Movable> variants, std::string_view description) {
  document::Array choices;
  choices.reserve(variants.size());
  for (const Movable& variant : variants) choices.push_back(std::move(variant.value));
  return described(object({{"oneOf", Value::array(std::move(choices))}}), description);
}

Value tagged_variant(std::initializer_list<Property> fields, std::string_view tag_name, std::string_view tag,
                     std::string_view description) {
  std::vector<Property> properties = moved_out(fields);
  // Added last to end the "required" list; within "properties" the tag is sorted among the fields
  // by name.
  properties.push_back({std::string(tag_name), word(tag), true});
  return object_schema_of(std::move(properties), description);
}

}  // namespace corvane::api::openapi
