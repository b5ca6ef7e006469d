/*
 * Turns braced lists and string views into document values, so that the schema code can be written
 * as nested literals. Text is copied; subtrees are moved.
 */
#include "api/openapi/json_build.hpp"

namespace corvane::api::openapi {

Value text(std::string_view value) { return Value::string(std::string(value)); }

Value texts(std::initializer_list<std::string_view> values) {
  document::Array items;
  items.reserve(values.size());
  for (std::string_view value : values) items.push_back(text(value));
  return Value::array(std::move(items));
}

Value object(std::initializer_list<Entry> members) {
  document::Object built;
  built.reserve(members.size());
  // Moving works through the const reference because the fields are mutable. It empties the
  // entries, so a list can be built from only once.
  for (const Entry& member : members) built.push_back({Value::string(std::move(member.key)), std::move(member.value)});
  return Value::object(std::move(built));
}

void put(Value& target, std::string_view key, Value value) {
  // Existing keys are not looked up, so a caller has to add each key once.
  target.members().push_back({text(key), std::move(value)});
}

std::string lines(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool first = true;
  for (std::string_view part : parts) {
    // The separator goes before each part but the first: "a", "", "b" gives "a\n\nb", and an empty
    // list gives an empty string.
    if (!first) joined += '\n';
    joined += part;
    first = false;
  }
  return joined;
}

}  // namespace corvane::api::openapi
