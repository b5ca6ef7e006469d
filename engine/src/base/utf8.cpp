/*
 * Checks, repairs and writes UTF-8 one sequence at a time. The validator and the lossy copier step
 * over ASCII bytes directly and ask utf8_sequence_length about the rest, which accepts a sequence
 * only when the prefix scan reaches the full length its lead byte calls for. Where that fails, the
 * validator stops, while the copier writes U+FFFD and skips the scanned prefix.
 */
#include "base/utf8.hpp"

namespace corvane::base {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Number of bytes of the longest prefix of text that could start a valid sequence (at least 1).
std::size_t maximal_invalid_prefix(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t expected = 0;
  // Bounds for the second byte only, narrowed after four leads: E0 80..9F and F0 80..8F would be
  // overlong, ED A0..BF a surrogate, F4 90..BF above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  for (; length < expected && length < text.size(); ++length) {
    const auto byte = static_cast<unsigned char>(text[length]);
    // Stops before the offending byte so that it is read afresh as a new start: E2 82 41 gives 2,
    // and the 41 survives as 'A'.
    if (length == 1 ? (byte < low || byte > high) : !is_continuation(byte)) break;
  }
  return length;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return 1;
  const std::size_t prefix = maximal_invalid_prefix(text);
  std::size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4) return 0;
  // A sequence cut off by the end of text has a prefix shorter than expected, so it is refused
  // too.
  return prefix == expected ? expected : 0;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (const std::size_t length = utf8_sequence_length(rest)) {
      out.append(rest.substr(0, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += maximal_invalid_prefix(rest);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC, for example, gives E2 82 AC: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace corvane::base
