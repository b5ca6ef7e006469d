#pragma once
// Decodes the legacy encodings of the WHATWG Encoding Standard with ICU's converters.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::downloader {

// `bytes` in the encoding the standard calls `encoding` ("Shift_JIS", "windows-1251"...), as UTF-8;
// every malformed or unmapped sequence becomes U+FFFD. Nothing when ICU has no converter for it.
std::optional<std::string> decode_with_icu(std::string_view bytes, std::string_view encoding);

}  // namespace corvane::downloader
