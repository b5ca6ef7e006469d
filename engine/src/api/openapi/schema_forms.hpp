#pragma once
// The few shapes every component schema is made of. Keys inside one schema come in a fixed order
// (type, format, minimum, the shape's own keys, description last); the properties of an object are
// written by name, its required list in the order given.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "api/openapi/json_build.hpp"

namespace corvane::api::openapi {

inline constexpr std::string_view schema_prefix = "#/components/schemas/";

Value string_schema();
Value boolean_schema();
// 16- and 32-bit unsigned fields: int32 with the minimum 0.
Value unsigned_schema();
// 64-bit unsigned counts: an integer with the minimum 0 and no format.
Value count_schema();
Value signed_schema();
Value float_schema();
Value date_time_schema();
// The same schema whose "type" also admits null.
Value nullable(Value schema);
Value array_of(Value items);
// A JSON object with string keys and values of one schema.
Value map_to(Value values);
// An empty description is not written.
Value reference(std::string_view name, std::string_view description = {});
// oneOf [null, reference]; the description stands in the reference.
Value nullable_reference(std::string_view name, std::string_view description = {});
// A string that can only be `tag`.
Value word(std::string_view tag);
Value enumeration(std::initializer_list<std::string_view> words, std::string_view description);
Value described(Value schema, std::string_view description);

// Mutable for the same reason as Entry: schemas are given in braced lists and moved out of them.
struct Property {
  mutable std::string name;
  mutable Value schema;
  bool required = false;
};

Value object_schema(std::initializer_list<Property> properties, std::string_view description = {});
// A struct with a flattened part: the part first, then the remaining fields. (Not `all_of`: with
// std::string arguments, lookup would find std::all_of as the better match.)
Value all_of_schemas(Value flattened, Value rest, std::string_view description);
Value one_of(std::initializer_list<Movable> variants, std::string_view description);
// One variant of a tagged union: its fields, then the tag, which stands last in "required".
Value tagged_variant(std::initializer_list<Property> fields, std::string_view tag_name, std::string_view tag,
                     std::string_view description);

}  // namespace corvane::api::openapi
