#pragma once
// Turns a response body into UTF-8 text the way browsers do: charset from the Content-Type,
// overridden by a byte-order mark; malformed input becomes U+FFFD, so decoding never fails.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::downloader {

// An encoding of the WHATWG Encoding Standard, by the standard's name for it ("Shift_JIS").
// Latin-1 and ASCII labels mean windows-1252, as the standard says.
struct TextEncoding {
  std::string_view name;

  static const TextEncoding utf8;
  static const TextEncoding utf16le;
  static const TextEncoding utf16be;

  friend bool operator==(const TextEncoding&, const TextEncoding&) = default;
};

inline constexpr TextEncoding TextEncoding::utf8{"UTF-8"};
inline constexpr TextEncoding TextEncoding::utf16le{"UTF-16LE"};
inline constexpr TextEncoding TextEncoding::utf16be{"UTF-16BE"};

// Looks a label up among the Encoding Standard's labels (ASCII case-insensitive, surrounding ASCII
// whitespace ignored).
std::optional<TextEncoding> encoding_for_label(std::string_view label);

// The encoding named by the charset parameter of a Content-Type value, when the value is
// printable ASCII (tabs allowed), parses as a media type and names a known label.
std::optional<TextEncoding> encoding_for_content_type(std::string_view content_type);

// Decodes with the encoding of a leading byte-order mark (which is dropped), else `declared`:
// UTF-8 and UTF-16 here, the legacy encodings through ICU, a "replacement" label as one U+FFFD.
std::string decode_text(std::string_view bytes, TextEncoding declared);

// The text of a body served with `content_type` (absent: no such header); UTF-8 by default.
std::string decode_response_text(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace corvane::downloader
