#pragma once
// The query extractor: the request's query string read as form fields, and typed values taken
// from it. Refusals are 400 with the plain text "Failed to deserialize query string: {error}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/extractors/extracted.hpp"
#include "http/request.hpp"

namespace corvane::api::extractors {

// Keys and values decoded as a form: '+' is a space, %XX a byte; a '%' without two hexadecimal
// digits stays as written, and bytes that are not UTF-8 become U+FFFD. Empty pieces between '&'
// are passed over; a piece without '=' has an empty value.
class QueryFields {
 public:
  static QueryFields parse(std::optional<std::string_view> query);
  static QueryFields of(const http::Request& request) { return parse(request.query); }

  // Absent: nothing. Given twice, or not an unsigned decimal integer (empty, signed, text, too
  // large): the refusal.
  Extracted<std::optional<std::uint64_t>> unsigned_integer(std::string_view key) const;

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

http::Response query_refusal(std::string_view error);

}  // namespace corvane::api::extractors
