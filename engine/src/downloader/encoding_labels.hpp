#pragma once
// The labels of the WHATWG Encoding Standard, as a server may write them in a charset parameter.

#include <optional>
#include <string_view>

namespace corvane::downloader {

// The standard's name of the encoding a label stands for ("latin1" -> "windows-1252"), looked up
// without regard to ASCII case and with surrounding ASCII whitespace ignored.
std::optional<std::string_view> encoding_name_for_label(std::string_view label);

}  // namespace corvane::downloader
