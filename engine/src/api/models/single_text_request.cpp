/*
 * Reads a record of one required text field from a parsed value, or from JSON text that is parsed
 * first and then takes the same path; a failure at any step comes back as a read failure.
 */
#include "api/models/single_text_request.hpp"

#include <array>

#include "document/json_reader.hpp"

namespace corvane::api::models::detail {


document::ReadResult<std::string> read_single_text_field(const document::Value& value, document::ReadMode mode,
                                                         std::string_view type_name, std::string_view field) {
  const std::array<std::string_view, 1> fields{field};
  document::StructReader reader(type_name, fields, true);
  std::string text;
  // The callback ignores the index because `fields` has a single entry.
  auto read = reader.read(value, mode, [&](std::size_t, const document::Value& v) {
    return document::assign(text, document::read_string(v, mode));
  });
  if (!read) return document::read_failure(std::move(read.error()));
  // 0 is the field's place in `fields`. Without this step a missing key would return the empty
  // starting text as if it had been sent.
  if (auto required = reader.require({0}); !required) return document::read_failure(std::move(required.error()));
  return text;
}

document::ReadResult<std::string> single_text_field_from_json(std::string_view text, std::string_view type_name,
                                                              std::string_view field) {
  auto value = document::read_json(text);
  if (!value) return document::read_failure(std::move(value.error()));
  return read_single_text_field(*value, document::ReadMode::Direct, type_name, field);
}

}  // namespace corvane::api::models::detail
