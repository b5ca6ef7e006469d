/*
 * Splits a query string into decoded pairs, kept in the order sent with duplicates included, and
 * reads numbers out of them on request. Splitting comes before decoding, so an encoded '&' or '='
 * stays inside its field. A lookup goes on past the first match, which is how a repeated key is
 * noticed.
 */
#include "api/extractors/query_fields.hpp"

#include <charconv>

#include <fmt/format.h>

#include "api/models/json_answer.hpp"
#include "http/percent_decode.hpp"
#include "base/utf8.hpp"

namespace corvane::api::extractors {

namespace {

// Decodes first and repairs UTF-8 afterwards, since one character may be spread over several %XX
// bytes.
std::string form_field(std::string_view text) { return base::to_utf8_lossy(http::form_decode(text)); }

}  // namespace

QueryFields QueryFields::parse(std::optional<std::string_view> query) {
  QueryFields result;
  if (!query) return result;
  std::string_view rest = *query;
  while (!rest.empty()) {
    const std::size_t end = rest.find('&');
    const std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (piece.empty()) continue;
    // The first '=' divides the piece: "a=b=c" gives the key "a" and the value "b=c".
    const std::size_t equals = piece.find('=');
    const std::string_view key = piece.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    result.fields_.emplace_back(form_field(key), form_field(value));
  }
  return result;
}

Extracted<std::optional<std::uint64_t>> QueryFields::unsigned_integer(std::string_view key) const {
  const std::string* found = nullptr;
  for (const auto& [name, value] : fields_) {
    if (name != key) continue;
    if (found) return refuse(query_refusal(fmt::format("duplicate field `{}`", key)));
    found = &value;
  }
  // An absent key is a success with an empty optional, so the caller can choose a default.
  if (!found) return std::optional<std::uint64_t>();
  const std::string& text = *found;
  if (text.empty()) return refuse(query_refusal("cannot parse integer from empty string"));
  std::uint64_t number = 0;
  // A leading '+' is the one sign an unsigned count may carry.
  const char* begin = text.data() + (text.size() > 1 && text.front() == '+' ? 1 : 0);
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, number);
  if (error == std::errc::result_out_of_range) {
    return refuse(query_refusal("number too large to fit in target type"));
  }
  // Parsing stops at the first character that is no digit: "12x" leaves `stop` short of `end`,
  // while "-1" and a lone "+" yield an error at once.
  if (error != std::errc() || stop != end) return refuse(query_refusal("invalid digit found in string"));
  return std::optional<std::uint64_t>(number);
}

http::Response query_refusal(std::string_view error) {
  return models::plain_text_answer(400, fmt::format("Failed to deserialize query string: {}", error));
}

}  // namespace corvane::api::extractors
