#pragma once
// The shape the load requests share: a record of one required text field. An object with that key
// (other keys ignored; the key twice, missing or not text fails), or in JSON an array of exactly
// one text in place of the object.

#include <string>
#include <string_view>

#include "document/read_error.hpp"
#include "document/typed_reader.hpp"
#include "document/value.hpp"

namespace corvane::api::models::detail {

// `type_name` is the record's name as the read errors show it after "struct ".
document::ReadResult<std::string> read_single_text_field(const document::Value& value,
                                                                document::ReadMode mode,
                                                                std::string_view type_name, std::string_view field);

// Strict JSON text, as a request body carries it.
document::ReadResult<std::string> single_text_field_from_json(std::string_view text, std::string_view type_name,
                                                                     std::string_view field);

}  // namespace corvane::api::models::detail
