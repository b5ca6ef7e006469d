// The query and percent-decoding extractors. The input is taken as a query string (form fields,
// typed integers), as text to percent-decode and form-decode, and as the ":name" segment of a
// route, each checked against a plain reference of what it must give.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/extractors/path_name.hpp"
#include "api/extractors/query_fields.hpp"
#include "http/percent_decode.hpp"
#include "http/request.hpp"
#include "http/router.hpp"
#include "support/fuzz_support.hpp"
#include "base/utf8.hpp"

namespace {

using namespace corvane;
constexpr const char* kName = "query_fuzz";

// Gives -1 for a character that is no hexadecimal digit, so callers test for >= 0 before they
// combine two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What percent_decode must give: every '%' with two hexadecimal digits after it, else nothing.
std::optional<std::string> reference_percent_decode(std::string_view text, bool form) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside the text: "%4" fails the bound and counts as malformed. "%41"
      // gives 4 * 16 + 1 = 65, 'A'; i then moves by 2 here and by 1 in the loop.
      if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
        out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        i += 2;
        continue;
      }
      // Only the strict form refuses a malformed escape. In form mode the '%' falls through and is
      // kept as it stands, so that mode has a result for every input.
      if (!form) return std::nullopt;
    }
    out += form && text[i] == '+' ? ' ' : text[i];
  }
  return out;
}

// What unsigned_integer must accept: one optional '+' before at least one digit, at most 2^64-1.
std::optional<std::uint64_t> reference_unsigned(std::string_view text) {
  // A lone "+" keeps its sign and is refused below as a non-digit; "++1" loses one sign and is
  // refused at the other.
  if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap unnoticed. After
    // 1844674407370955161 a digit 5 still passes, giving 2^64-1, while a digit 6 lowers the bound
    // to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The body is a variant, so one that holds no string gives a null pointer and fails as well.
void check_refusal(const http::Response& refusal, std::string_view prefix) {
  const auto* body = std::get_if<std::string>(&refusal.body);
  if (refusal.status != 400 || !body || body->rfind(prefix, 0) != 0) {
    fuzz::fail(kName, "a refusal not 400 \"" + std::string(prefix) + "...\"");
  }
}

void check_query(std::string_view text) {
  http::Request request;
  request.method = "GET";
  http::set_target(request, "/api/services?" + std::string(text));
  // The query must be kept raw, and be present even when the text is empty.
  if (!request.query || *request.query != text) fuzz::fail(kName, "the query is not the text after '?'");
  const auto fields = api::extractors::QueryFields::of(request);
  std::map<std::string, std::size_t> counts;
  for (const auto& [key, value] : fields.fields()) {
    if (!base::is_valid_utf8(key) || !base::is_valid_utf8(value)) fuzz::fail(kName, "a field not UTF-8");
    ++counts[key];
  }
  for (const auto& [key, count] : counts) {
    const auto number = fields.unsigned_integer(key);
    std::optional<std::uint64_t> expected;
    // A key that occurs more than once leaves expected empty, so unsigned_integer must answer it
    // with an error, just as it must for text that is no number.
    if (count == 1) {
      for (const auto& [k, v] : fields.fields()) {
        if (k == key) expected = reference_unsigned(v);
      }
    }
    if (!number) {
      if (expected) fuzz::fail(kName, "a number refused: " + key);
      check_refusal(number.error(), "Failed to deserialize query string: ");
    } else if (!*number || **number != expected) {
      fuzz::fail(kName, "a field read as another number: " + key);
    }
  }
  // The literal is split because "\x01ab" would be read as one longer hexadecimal escape. A
  // missing field is a success with an empty optional, not an error.
  const auto absent = fields.unsigned_integer(std::string(text) + "\x01" "absent");
  if (!absent || *absent) fuzz::fail(kName, "an absent field read as present");
}

void check_decoding(std::string_view text) {
  const auto decoded = http::percent_decode(text);
  if (decoded != reference_percent_decode(text, false)) fuzz::fail(kName, "percent_decode differs from its reference");
  // The reference can be dereferenced untested because form mode never returns nullopt.
  if (http::form_decode(text) != *reference_percent_decode(text, true)) {
    fuzz::fail(kName, "form_decode differs from its reference");
  }
}

void check_path_name(std::string_view segment) {
  // Built once and shared by all inputs; only select is called on it, so the handler does not run.
  static const http::Router router = [] {
    http::Router r;
    r.route("/api/services/:name", "GET", [](http::Request&) -> boost::asio::awaitable<http::Response> {
      co_return http::Response::empty(204);
    });
    return r;
  }();
  const std::string path = "/api/services/" + std::string(segment);
  const auto selection = router.select("GET", path);
  http::Request request;
  request.method = "GET";
  http::set_target(request, path);
  // The bindings that select returns are copied into the request by hand, since no dispatch does
  // it here.
  for (const auto& [key, value] : selection.params) request.params.emplace(key, value);
  const auto found = request.params.find("name");
  if (found == request.params.end()) return;  // no route: the segment held a '/', or did not decode
  if (auto expected = reference_percent_decode(segment, false);
      expected && segment.find('/') == std::string_view::npos && found->second != *expected) {
    fuzz::fail(kName, "the bound segment is not its decoding");
  }
  const auto name = api::extractors::path_name(request);
  if (name) {
    if (!base::is_valid_utf8(*name) || *name != found->second) fuzz::fail(kName, "path_name gave another name");
  } else {
    // The segment "%FF" decodes to a byte that is not UTF-8, so a refusal is right there; for
    // valid UTF-8 it is a failure.
    if (base::is_valid_utf8(found->second)) fuzz::fail(kName, "path_name refused a UTF-8 name");
    check_refusal(name.error(), "Invalid URL: ");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_query(text);
  check_decoding(text);
  check_path_name(text);
  return 0;
}
