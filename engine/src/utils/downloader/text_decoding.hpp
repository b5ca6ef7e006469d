#pragma once
// Turns a response body into UTF-8 text the way browsers do: charset from the Content-Type,
// overridden by a byte-order mark; malformed input becomes U+FFFD, so decoding never fails.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::utils::downloader {

// The encodings decoded here. Latin-1 and ASCII labels mean windows-1252, as in the WHATWG
// Encoding Standard.
enum class TextEncoding { utf8, utf16le, utf16be, windows1252 };

// Looks a label up among the Encoding Standard's labels of the encodings above
// (ASCII case-insensitive, surrounding ASCII whitespace ignored).
std::optional<TextEncoding> encoding_for_label(std::string_view label);

// The encoding named by the charset parameter of a Content-Type value, when the value is
// printable ASCII (tabs allowed), parses as a media type and names a known label.
std::optional<TextEncoding> encoding_for_content_type(std::string_view content_type);

// Decodes with the encoding of a leading byte-order mark (which is dropped), else `declared`.
std::string decode_text(std::string_view bytes, TextEncoding declared);

// The text of a body served with `content_type` (absent: no such header); UTF-8 by default.
std::string decode_response_text(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace corvane::utils::downloader
