/*
 * Picks an encoding for a response body and converts the bytes to UTF-8. decode_response_text
 * reads the Content-Type through encoding_for_content_type, which filters the raw text, extracts
 * the charset with MediaTypeParser and resolves it as a label; a failure at one of these steps
 * yields nullopt, which becomes UTF-8. decode_text then lets a byte-order mark override that
 * choice and dispatches on the encoding's name. UTF-16, ISO-8859-16 and x-user-defined are decoded
 * by the local functions, other legacy names go to ICU, and lossy UTF-8 is the last resort.
 */
#include "downloader/text_decoding.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "base/ascii.hpp"
#include "downloader/encoding_labels.hpp"
#include "downloader/icu_decoding.hpp"
#include "base/utf8.hpp"

namespace corvane::downloader {

using base::append_utf8;
using base::to_utf8_lossy;

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// ISO-8859-16 bytes 0xA0 to 0xFF, which ICU has no converter for; the rest is Latin-1.
constexpr std::array<char16_t, 96> iso_8859_16_upper{
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Tab and 0x20 to 0x7E pass, so DEL, other control characters and bytes from 0x80 up reject the
// whole value. An empty value passes here and fails later in the parser.
bool is_header_text(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_optional_whitespace(char c) { return c == ' ' || c == '\t'; }

// A cursor over a media type: type "/" subtype *( OWS ";" OWS [ name "=" value ] ).
class MediaTypeParser {
 public:
  explicit MediaTypeParser(std::string_view text) : text_(text) {}

  // The charset parameter's value; nullopt when there is none or the text is no media type.
  std::optional<std::string> charset() {
    // Trace of `text/html; charset="utf-8"`: the tokens `text` and `html` are read around the
    // slash, the loop takes the semicolon and the space, then the name `charset`, the equals sign
    // and the quoted value utf-8.
    skip_whitespace();
    if (token().empty() || !consume('/') || token().empty()) return std::nullopt;
    std::optional<std::string> found;
    skip_whitespace();
    while (!at_end()) {
      if (!consume(';')) return std::nullopt;
      skip_whitespace();
      // Empty parameters are tolerated: in `a/b;;charset=x` the second semicolon is left for the
      // next round to consume, and a trailing semicolon simply ends the loop.
      if (at_end() || peek() == ';') continue;
      const std::string_view name = token();
      if (name.empty() || !consume('=')) return std::nullopt;
      std::optional<std::string> value = parameter_value();
      if (!value) return std::nullopt;
      // The first charset wins, even an empty quoted one. Parsing still goes on to the end,
      // because a malformed later parameter makes the whole value count as no media type.
      if (!found && base::iequals(name, "charset")) found = std::move(value);
      skip_whitespace();
    }
    return found;
  }

 private:
  bool at_end() const { return position_ == text_.size(); }
  char peek() const { return text_[position_]; }

  bool consume(char expected) {
    if (at_end() || peek() != expected) return false;
    ++position_;
    return true;
  }

  void skip_whitespace() {
    while (!at_end() && is_optional_whitespace(peek())) ++position_;
  }

  std::string_view token() {
    const std::size_t start = position_;
    while (!at_end() && is_token_char(peek())) ++position_;
    return text_.substr(start, position_ - start);
  }

  std::optional<std::string> parameter_value() {
    if (!consume('"')) {
      const std::string_view value = token();
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    std::string value;
    // A backslash makes the next character literal, so `"a\"b"` gives a"b. Running out of text
    // before the closing quote, or right after a backslash, is an error.
    while (!at_end()) {
      const char c = text_[position_++];
      if (c == '"') return value;
      if (c == '\\') {
        if (at_end()) return std::nullopt;
        value.push_back(text_[position_++]);
      } else {
        value.push_back(c);
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  char16_t pending_high_surrogate = 0;
  std::size_t i = 0;
  // Testing i + 1 instead of size() - 1 avoids an underflow on empty input. It also leaves i on a
  // dangling last byte: with 3 bytes the loop ends at i = 2, which the check after it sees as 2 <
  // 3.
  for (; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    const auto unit = static_cast<char16_t>(little_endian ? first | (second << 8) : (first << 8) | second);
    const bool is_high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool is_low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (pending_high_surrogate != 0) {
      if (is_low) {
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((pending_high_surrogate - 0xD800) << 10) + (unit - 0xDC00));
        pending_high_surrogate = 0;
        continue;
      }
      // The high surrogate had no partner. Only it is replaced; the current unit falls through to
      // be handled on its own, so D83D 0041 gives U+FFFD and then A, and a second high surrogate
      // becomes the new pending one.
      append_utf8(out, replacement_character);
      pending_high_surrogate = 0;
    }
    if (is_high) {
      pending_high_surrogate = unit;
    } else if (is_low) {
      append_utf8(out, replacement_character);
    } else {
      append_utf8(out, unit);
    }
  }
  // An unpaired surrogate and a dangling odd byte at the end are one error together.
  if (pending_high_surrogate != 0 || i < bytes.size()) append_utf8(out, replacement_character);
  return out;
}

std::string decode_iso_8859_16(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0xA0 equal their code point; the table starts at 0xA0, so 0xA4 reads entry 4,
    // U+20AC.
    append_utf8(out, byte < 0xA0 ? char32_t(byte) : char32_t(iso_8859_16_upper[byte - 0xA0]));
  }
  return out;
}

// The standard's x-user-defined: ASCII, and the upper half in the private use area.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    append_utf8(out, byte < 0x80 ? char32_t(byte) : char32_t(0xF780 + byte - 0x80));
  }
  return out;
}

}  // namespace

std::optional<TextEncoding> encoding_for_label(std::string_view label) {
  const std::optional<std::string_view> name = encoding_name_for_label(label);
  if (!name) return std::nullopt;
  return TextEncoding{*name};
}

std::optional<TextEncoding> encoding_for_content_type(std::string_view content_type) {
  if (!is_header_text(content_type)) return std::nullopt;
  const std::optional<std::string> charset = MediaTypeParser(content_type).charset();
  if (!charset) return std::nullopt;
  return encoding_for_label(*charset);
}

std::string decode_text(std::string_view bytes, TextEncoding declared) {
  std::string_view encoding = declared.name;
  // The mark is looked for before anything else, so it overrides even a declared "replacement",
  // and it is removed so that it does not show up as U+FEFF in the text.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding = TextEncoding::utf8.name;
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = TextEncoding::utf16le.name;
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = TextEncoding::utf16be.name;
    bytes.remove_prefix(2);
  }
  if (encoding == TextEncoding::utf16le.name) return decode_utf16(bytes, true);
  if (encoding == TextEncoding::utf16be.name) return decode_utf16(bytes, false);
  // The labels of encodings that are unsafe to decode: the whole input is one error.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encoding == "x-user-defined") return decode_user_defined(bytes);
  if (encoding == "ISO-8859-16") return decode_iso_8859_16(bytes);
  if (encoding != TextEncoding::utf8.name) {
    if (std::optional<std::string> decoded = decode_with_icu(bytes, encoding)) return std::move(*decoded);
  }
  return to_utf8_lossy(bytes);
}

std::string decode_response_text(std::string_view body, std::optional<std::string_view> content_type) {
  const std::optional<TextEncoding> declared = content_type ? encoding_for_content_type(*content_type) : std::nullopt;
  return decode_text(body, declared.value_or(TextEncoding::utf8));
}

}  // namespace corvane::downloader
