/*
 * Turns an Accept-Encoding value into an ordered list of codings. parse() reduces the header to
 * weights in whole thousandths, which compare exactly, and accepted_codings() fills the gaps from
 * the wildcard and sorts.
 */
#include "http/content_coding.hpp"

#include <charconv>

#include "http/headers.hpp"

namespace corvane::http {

namespace {

// A q-value in thousandths: "1", "1.000", "0", "0.5"... Anything else is no q-value.
std::optional<int> parse_qvalue(std::string_view text) {
  // Five characters fit the longest form, "0.123", so `scale` runs no further than 100, 10, 1.
  if (text.empty() || text.size() > 5) return std::nullopt;
  if (text[0] != '0' && text[0] != '1') return std::nullopt;
  int whole = text[0] - '0';
  int thousandths = 0;
  if (text.size() > 1) {
    if (text[1] != '.') return std::nullopt;
    int scale = 100;
    for (char c : text.substr(2)) {
      if (c < '0' || c > '9') return std::nullopt;
      // "0.25" adds 2 * 100 and 5 * 10, giving 250.
      thousandths += (c - '0') * scale;
      scale /= 10;
    }
  }
  const int value = whole * 1000 + thousandths;
  // Refuses what the first digit let through, such as "1.5" (1500).
  if (value > 1000) return std::nullopt;
  return value;
}

// An empty weight means the header didn't name the coding, so the wildcard may decide; 0 means it
// was named and refused, which the wildcard can't undo.
struct Weights {
  std::optional<int> gzip;
  std::optional<int> brotli;
  std::optional<int> any;
};

Weights parse(std::string_view header) {
  Weights weights;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view element = trim_optional_whitespace(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (element.empty()) continue;

    const std::size_t semicolon = element.find(';');
    const std::string_view name = trim_optional_whitespace(element.substr(0, semicolon));
    // An element without a q parameter has full weight. If q is repeated, the last one counts, and
    // a malformed last one voids the element.
    std::optional<int> q = 1000;
    if (semicolon != std::string_view::npos) {
      std::string_view params = element.substr(semicolon + 1);
      while (!params.empty()) {
        const std::size_t next = params.find(';');
        const std::string_view param = trim_optional_whitespace(params.substr(0, next));
        params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
          q = parse_qvalue(trim_optional_whitespace(param.substr(2)));
        }
      }
    }
    if (!q) continue;  // a malformed weight: the element says nothing we can rely on
    if (iequals(name, "gzip") || iequals(name, "x-gzip")) {
      // Both names share one weight, and a later element replaces an earlier one.
      weights.gzip = *q;
    } else if (iequals(name, "br")) {
      weights.brotli = *q;
    } else if (name == "*") {
      weights.any = *q;
    }
  }
  return weights;
}

}  // namespace

std::string_view coding_name(ContentCoding coding) noexcept {
  return coding == ContentCoding::Gzip ? "gzip" : "br";
}

std::vector<ContentCoding> accepted_codings(std::optional<std::string_view> accept_encoding) {
  std::vector<ContentCoding> codings;
  if (!accept_encoding) return codings;
  const Weights weights = parse(*accept_encoding);
  // "gzip;q=0.5, *;q=0.8" gives brotli 800 from the wildcard and gzip 500, so the result is
  // brotli, then gzip.
  const int brotli = weights.brotli.value_or(weights.any.value_or(0));
  const int gzip = weights.gzip.value_or(weights.any.value_or(0));
  if (brotli > 0 && brotli >= gzip) codings.push_back(ContentCoding::Brotli);
  if (gzip > 0) codings.push_back(ContentCoding::Gzip);
  if (brotli > 0 && brotli < gzip) codings.push_back(ContentCoding::Brotli);
  return codings;
}

}  // namespace corvane::http
