/*
 * Decodes percent escapes in one pass for both paths and form fields, which differ only in how
 * decode() treats '+' and a malformed '%'.
 */
#include "http/percent_decode.hpp"

namespace corvane::http {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class Form { Path, Query };

// Path text refuses a stray '%'; form text keeps it as written and reads '+' as a space.
std::optional<std::string> decode(std::string_view text, Form form) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && form == Form::Query) {
      decoded += ' ';
      continue;
    }
    if (c != '%') {
      decoded += c;
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, so it counts as malformed.
    const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      if (form == Form::Path) return std::nullopt;
      // Only the '%' is copied; the characters after it are read on their own.
      decoded += c;
      continue;
    }
    decoded += static_cast<char>(high * 16 + low);
    // Decoded bytes are not scanned again, so "%2541" gives "%41" and a form's "%2B" gives '+',
    // not a space.
    i += 2;
  }
  return decoded;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) { return decode(text, Form::Path); }

// Dereferencing is sound because the Query form never returns nullopt.
std::string form_decode(std::string_view text) { return *decode(text, Form::Query); }

}  // namespace corvane::http
