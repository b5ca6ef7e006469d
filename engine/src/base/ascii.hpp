#pragma once
// ASCII text helpers for protocol and configuration words, where case and white space are
// ASCII-only whatever the process's locale says.

#include <string>
#include <string_view>

namespace corvane::base {

// The white-space sets callers trim by, named for where they come from.
inline constexpr std::string_view blanks = " \t";                // HTTP's optional white space
inline constexpr std::string_view web_whitespace = "\t\n\f\r ";  // the web's "ASCII whitespace"
inline constexpr std::string_view c_whitespace = " \t\n\v\f\r";  // isspace in the C locale

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lowered(std::string_view text);

// Equal but for the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b) noexcept;
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept;
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) noexcept;

// Without the leading and trailing characters of `characters`.
std::string_view trim(std::string_view text, std::string_view characters) noexcept;

}  // namespace corvane::base
