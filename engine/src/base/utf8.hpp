#pragma once
// UTF-8 validation and lossy decoding (invalid sequences become U+FFFD).

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::base {

// Length of the valid UTF-8 sequence starting at text[0], or 0 when it is not one.
// Refuses overlong forms, surrogates and code points above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Every maximal invalid subpart becomes one U+FFFD, as the Unicode standard recommends.
std::string to_utf8_lossy(std::string_view text);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace corvane::base
