#pragma once
// The response codings the server offers, and which of them a request's Accept-Encoding admits.

#include <optional>
#include <string_view>
#include <vector>

namespace corvane::http {

enum class ContentCoding { Gzip, Brotli };

// "gzip" or "br", as Content-Encoding writes it.
std::string_view coding_name(ContentCoding coding) noexcept;

// The admitted codings, most preferred first: by q-value, brotli before gzip on equal values. A
// coding with q=0, or covered only by "*;q=0", is refused; an absent header admits nothing.
std::vector<ContentCoding> accepted_codings(std::optional<std::string_view> accept_encoding);

}  // namespace corvane::http
