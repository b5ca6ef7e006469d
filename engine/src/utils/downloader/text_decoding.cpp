/*
 * Turns a response body into UTF-8 in two stages: choosing an encoding, then decoding. The
 * Content-Type value is screened for printable ASCII, parsed for its charset parameter, and the
 * result looked up in the label table; failure at any of these steps gives nullopt, which
 * decode_response_text turns into UTF-8. decode_text then lets a byte-order mark overrule that
 * choice and hands the remaining bytes to one decoder. No state outlives a call: the parser is a
 * single-use cursor, and the decoders build a fresh string.
 */
#include "utils/downloader/text_decoding.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "utils/utf8.hpp"

namespace corvane::utils::downloader {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Names are unique, so their order does not affect a lookup. The array size must equal the number
// of rows: a larger size would add value-initialised pairs with an empty name and utf8, which an
// empty label would then match.
constexpr std::array<std::pair<std::string_view, TextEncoding>, 32> encoding_labels{{
    {"unicode-1-1-utf-8", TextEncoding::utf8},
    {"unicode11utf8", TextEncoding::utf8},
    {"unicode20utf8", TextEncoding::utf8},
    {"utf-8", TextEncoding::utf8},
    {"utf8", TextEncoding::utf8},
    {"x-unicode20utf8", TextEncoding::utf8},
    {"unicodefffe", TextEncoding::utf16be},
    {"utf-16be", TextEncoding::utf16be},
    {"csunicode", TextEncoding::utf16le},
    {"iso-10646-ucs-2", TextEncoding::utf16le},
    {"ucs-2", TextEncoding::utf16le},
    {"unicode", TextEncoding::utf16le},
    {"unicodefeff", TextEncoding::utf16le},
    {"utf-16", TextEncoding::utf16le},
    {"utf-16le", TextEncoding::utf16le},
    {"ansi_x3.4-1968", TextEncoding::windows1252},
    {"ascii", TextEncoding::windows1252},
    {"cp1252", TextEncoding::windows1252},
    {"cp819", TextEncoding::windows1252},
    {"csisolatin1", TextEncoding::windows1252},
    {"ibm819", TextEncoding::windows1252},
    {"iso-8859-1", TextEncoding::windows1252},
    {"iso-ir-100", TextEncoding::windows1252},
    {"iso8859-1", TextEncoding::windows1252},
    {"iso88591", TextEncoding::windows1252},
    {"iso_8859-1", TextEncoding::windows1252},
    {"iso_8859-1:1987", TextEncoding::windows1252},
    {"l1", TextEncoding::windows1252},
    {"latin1", TextEncoding::windows1252},
    {"us-ascii", TextEncoding::windows1252},
    {"windows-1252", TextEncoding::windows1252},
    {"x-cp1252", TextEncoding::windows1252},
}};

// windows-1252 bytes 0x80 to 0x9F; the rest of the upper half is Latin-1.
constexpr std::array<char16_t, 32> windows1252_high_controls{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Whitespace trimmed around a label. It is a wider set than is_optional_whitespace, which serves
// the media type syntax and takes only space and tab.
bool is_ascii_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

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
    skip_whitespace();
    // Each token() and consume() moves the cursor, so the operands must stay in this order: for
    // "text/html" they take "text", "/" and "html" in turn.
    if (token().empty() || !consume('/') || token().empty()) return std::nullopt;
    std::optional<std::string> found;
    skip_whitespace();
    while (!at_end()) {
      if (!consume(';')) return std::nullopt;
      skip_whitespace();
      // Empty parameters are tolerated: in "text/html;; charset=utf-8" the second semicolon is
      // left for the next round, and a trailing one ends the loop.
      if (at_end() || peek() == ';') continue;
      const std::string_view name = token();
      // No whitespace may surround the equals sign: "charset = utf-8" stops here, because token()
      // ends at the space.
      if (name.empty() || !consume('=')) return std::nullopt;
      std::optional<std::string> value = parameter_value();
      // A malformed parameter voids the whole value, even after a charset was found: "text/html;
      // charset=utf-8; x" yields nullopt.
      if (!value) return std::nullopt;
      // The first charset wins; later duplicates are still parsed, so their syntax counts.
      if (!found && equals_ignoring_ascii_case(name, "charset")) found = std::move(value);
      skip_whitespace();
    }
    return found;
  }

 private:
  bool at_end() const { return position_ == text_.size(); }
  // Needs !at_end(); callers test that first.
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

  // Reads a bare token, which may not be empty, or a quoted string, which may. Inside quotes a
  // backslash makes the next character literal, so an escaped quote does not end the value. A
  // missing closing quote or a backslash at the very end gives nullopt.
  std::optional<std::string> parameter_value() {
    if (!consume('"')) {
      const std::string_view value = token();
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    std::string value;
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

  // Only a view, so the text must outlive the parser; charset() returns its own string and may be
  // kept longer.
  std::string_view text_;
  std::size_t position_ = 0;
};

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  // Zero means nothing is pending, which is unambiguous because only units from 0xD800 to 0xDBFF
  // are stored.
  char16_t pending_high_surrogate = 0;
  std::size_t i = 0;
  // Written as i + 1 < size() because size() - 1 would wrap around on empty input. After the loop,
  // i < size() means one odd byte is left.
  for (; i + 1 < bytes.size(); i += 2) {
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended and spoiling
    // the combined unit.
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    const auto unit = static_cast<char16_t>(little_endian ? first | (second << 8) : (first << 8) | second);
    const bool is_high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool is_low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (pending_high_surrogate != 0) {
      if (is_low) {
        // For the pair D83D DE00: 0x3D shifted left by 10 is 0xF400, plus 0x200 and 0x10000 gives
        // U+1F600.
        append_utf8(out, 0x10000 + ((pending_high_surrogate - 0xD800) << 10) + (unit - 0xDC00));
        pending_high_surrogate = 0;
        continue;
      }
      // Only the stranded high surrogate is replaced; the current unit is still handled below.
      // D83D 0041 gives U+FFFD and then "A", and of two high surrogates in a row the second
      // becomes pending.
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

// Has no error case, since each byte maps to one code point: 0x41 is copied, 0x80 goes through the
// table to U+20AC, and 0xE9 is already its own code point, U+00E9.
std::string decode_windows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else if (byte < 0xA0) {
      append_utf8(out, windows1252_high_controls[byte - 0x80]);
    } else {
      append_utf8(out, byte);
    }
  }
  return out;
}

}  // namespace

std::optional<TextEncoding> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  for (const auto& [name, encoding] : encoding_labels) {
    if (equals_ignoring_ascii_case(label, name)) return encoding;
  }
  return std::nullopt;
}

std::optional<TextEncoding> encoding_for_content_type(std::string_view content_type) {
  if (!is_header_text(content_type)) return std::nullopt;
  const std::optional<std::string> charset = MediaTypeParser(content_type).charset();
  if (!charset) return std::nullopt;
  return encoding_for_label(*charset);
}

std::string decode_text(std::string_view bytes, TextEncoding declared) {
  TextEncoding encoding = declared;
  // None of the three marks is a prefix of another, so the order of the tests is free. The mark is
  // removed because it would otherwise decode to U+FEFF at the start of the text.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding = TextEncoding::utf8;
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = TextEncoding::utf16le;
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = TextEncoding::utf16be;
    bytes.remove_prefix(2);
  }
  switch (encoding) {
    case TextEncoding::utf8: return to_utf8_lossy(bytes);
    case TextEncoding::utf16le: return decode_utf16(bytes, true);
    case TextEncoding::utf16be: return decode_utf16(bytes, false);
    case TextEncoding::windows1252: return decode_windows1252(bytes);
  }
  // Reached only by a value outside the four enumerators.
  return to_utf8_lossy(bytes);
}

std::string decode_response_text(std::string_view body, std::optional<std::string_view> content_type) {
  // A missing header, an unparsable one and an unknown charset all end up as nullopt here.
  const std::optional<TextEncoding> declared = content_type ? encoding_for_content_type(*content_type) : std::nullopt;
  return decode_text(body, declared.value_or(TextEncoding::utf8));
}

}  // namespace corvane::utils::downloader
