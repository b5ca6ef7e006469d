#include "document/json_reader.hpp"

#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.hpp"

// Positions: line counts line feeds (a CR alone does not end a line), column counts bytes from the
// start of the line, both 1-based. An error is reported at the first byte that makes the text
// invalid; an error for text that ends early at the place just past the last byte.
//
// Numbers: "-0" is the integer zero and so reads as Unsigned 0 (Value::integer keeps one
// representation per number); an integer beyond int64/uint64 reads as Float; a number whose
// magnitude is beyond double's range is refused, one that underflows reads as (signed) zero.
//
// The reader is iterative: open containers live on an explicit stack and the elements of all open
// containers on two shared scratch stacks, so depth costs no machine stack and every finished
// container is allocated once at its exact size.

namespace corvane::document {

using base::append_utf8;
using base::utf8_sequence_length;

namespace {

// 1 for the bytes that end the plain run of a string: '"', '\\', controls and non-ASCII bytes.
constexpr auto make_string_stop_table() {
  struct Table {
    bool stop[256];
  } table{};
  for (int c = 0; c < 256; ++c) table.stop[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
  return table;
}
constexpr auto kStringStop = make_string_stop_table();

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// First byte at or after p that is '"', '\\', a control or non-ASCII (or end).
inline const char* scan_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes >= 0x80 are negative, so "< 0x20" also catches non-ASCII bytes.
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                      _mm_cmplt_epi8(chunk, space));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !kStringStop.stop[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Where the parts of a number lie in the text, and what its scan found.
struct NumberText {
  const char* start = nullptr;      // at '-' or the first digit
  const char* int_start = nullptr;  // the integer part's first digit
  const char* int_end = nullptr;
  const char* frac_end = nullptr;  // int_end when there is no fraction
  bool negative = false;
  std::uint64_t magnitude = 0;  // the integer part, when it did not overflow
  bool overflow = false;
  bool is_float = false;
  std::int64_t exponent = 0;
};

class Reader {
 public:
  Reader(std::string_view text, JsonReadLimits limits)
      : p_(text.data()), end_(text.data() + text.size()), line_start_(text.data()), max_depth_(limits.max_depth) {}

  ReadResult<Value> run();

 private:
  struct Frame {
    bool object;
    Position at;
    std::size_t start;  // index of the container's first element in items_ or members_
  };

  // ---- positions and errors ----
  Position position_at(const char* at) const {
    const auto column = static_cast<std::size_t>(at - line_start_) + 1;
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    return {line_, static_cast<std::uint32_t>(column > kMax ? kMax : column)};
  }
  Position here() const { return position_at(p_); }

  bool fail(ReadErrorCategory category, const char* message, const char* at) {
    error_ = ReadError{category, message, position_at(at)};
    return false;
  }
  bool syntax(const char* message, const char* at) { return fail(ReadErrorCategory::Syntax, message, at); }
  bool syntax(const char* message) { return syntax(message, p_); }
  bool eof(const char* message) { return fail(ReadErrorCategory::Eof, message, end_); }

  void skip_ws() {
    while (p_ < end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        if (line_ != std::numeric_limits<std::uint32_t>::max()) ++line_;
        line_start_ = p_;
      } else {
        break;
      }
    }
  }

  // ---- scalars ----
  bool parse_string(std::string& out);
  bool parse_escape(std::string& out);
  bool read_hex4(unsigned& value);
  bool parse_number(Value& out);
  bool scan_integer_part(NumberText& number);
  bool scan_fraction(NumberText& number);
  bool scan_exponent(NumberText& number);
  bool floating_value(const NumberText& number, Position at, Value& out);
  bool parse_literal(Value& out);
  bool parse_scalar(Value& out);

  // ---- containers ----
  bool open(bool object);
  bool begin_member();
  Value& slot(Value& root);
  void close(Value& root);

  const char* p_;
  const char* end_;
  const char* line_start_;
  std::uint32_t line_ = 1;
  std::size_t max_depth_;
  ReadError error_;

  std::vector<Frame> stack_;
  std::vector<Value> items_;     // elements of the open arrays, innermost last
  std::vector<Member> members_;  // members of the open objects, innermost last
};

// At the opening quote. Leaves p_ after the closing quote.
bool Reader::parse_string(std::string& out) {
  ++p_;
  const char* run = p_;
  // Fast path: a string without escapes is copied once, at its exact size.
  for (;;) {
    const char* stop = scan_plain(p_, end_);
    p_ = stop;
    if (stop == end_) return eof("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*stop);
    if (c == '"') {
      out.append(run, stop);
      ++p_;
      return true;
    }
    if (c == '\\') {
      out.append(run, stop);
      if (!parse_escape(out)) return false;
      run = p_;
      continue;
    }
    if (c < 0x20) return syntax("control character (\\u0000-\\u001F) found while parsing a string");
    // Non-ASCII: one whole, valid UTF-8 sequence stays in the run.
    const std::size_t length = utf8_sequence_length(std::string_view(stop, static_cast<std::size_t>(end_ - stop)));
    if (length == 0) return syntax("invalid utf-8 in string");  // also a sequence cut off by the end
    p_ += length;
  }
}

bool Reader::read_hex4(unsigned& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ == end_) return eof("EOF while parsing a string");
    const int digit = hex_value(*p_);
    if (digit < 0) return syntax("invalid escape");
    value = (value << 4) | static_cast<unsigned>(digit);
    ++p_;
  }
  return true;
}

// At the backslash. Appends the escaped character and leaves p_ after the escape.
bool Reader::parse_escape(std::string& out) {
  const char* backslash = p_;
  ++p_;
  if (p_ == end_) return eof("EOF while parsing a string");
  const char c = *p_++;
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return syntax("invalid escape", p_ - 1);
  }
  unsigned unit = 0;
  if (!read_hex4(unit)) return false;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return syntax("lone trailing surrogate in hex escape", backslash);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A leading surrogate must be followed at once by an escaped trailing one.
    if (p_ == end_) return eof("EOF while parsing a string");
    if (*p_ != '\\') return syntax("lone leading surrogate in hex escape");
    if (p_ + 1 == end_) return eof("EOF while parsing a string");
    if (p_[1] != 'u') return syntax("lone leading surrogate in hex escape");
    const char* second = p_;
    p_ += 2;
    unsigned low = 0;
    if (!read_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return syntax("invalid unicode code point", second);
    append_utf8(out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
    return true;
  }
  append_utf8(out, static_cast<char32_t>(unit));
  return true;
}

// At '-' or a digit.
bool Reader::parse_number(Value& out) {
  const Position at = here();
  NumberText number{.start = p_};
  if (!scan_integer_part(number) || !scan_fraction(number) || !scan_exponent(number)) return false;
  if (!number.is_float && !number.overflow) {
    if (!number.negative) {
      out = Value::unsigned_integer(number.magnitude, at);
      return true;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (number.magnitude <= kMinMagnitude) {
      out = Value::integer(static_cast<std::int64_t>(std::uint64_t{0} - number.magnitude), at);
      return true;
    }
  }
  return floating_value(number, at, out);
}

bool Reader::scan_integer_part(NumberText& number) {
  if (*p_ == '-') {
    number.negative = true;
    ++p_;
    if (p_ == end_) return eof("EOF while parsing a value");
  }
  if (!is_digit(*p_)) return syntax("invalid number");
  number.int_start = p_;
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) return syntax("invalid number");  // leading zero
  } else {
    while (p_ < end_ && is_digit(*p_)) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) number.overflow = true;
      number.magnitude = number.magnitude * 10 + digit;
      ++p_;
    }
  }
  number.int_end = p_;
  return true;
}

bool Reader::scan_fraction(NumberText& number) {
  if (p_ < end_ && *p_ == '.') {
    number.is_float = true;
    ++p_;
    if (p_ == end_) return eof("EOF while parsing a value");
    if (!is_digit(*p_)) return syntax("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  number.frac_end = p_;
  return true;
}

bool Reader::scan_exponent(NumberText& number) {
  if (p_ == end_ || (*p_ != 'e' && *p_ != 'E')) return true;
  number.is_float = true;
  ++p_;
  if (p_ == end_) return eof("EOF while parsing a value");
  bool exponent_negative = false;
  if (*p_ == '+' || *p_ == '-') {
    exponent_negative = *p_ == '-';
    ++p_;
    if (p_ == end_) return eof("EOF while parsing a value");
  }
  if (!is_digit(*p_)) return syntax("invalid number");
  std::int64_t exponent = 0;
  while (p_ < end_ && is_digit(*p_)) {
    if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p_ - '0');  // saturates, only its size matters
    ++p_;
  }
  number.exponent = exponent_negative ? -exponent : exponent;
  return true;
}

// The number as a double; one too small for a double is zero, one too large an error.
bool Reader::floating_value(const NumberText& number, Position at, Value& out) {
  double value = 0;
  const auto result = std::from_chars(number.start, p_, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the decimal magnitude of the first significant digit.
    std::int64_t magnitude_exponent = 0;
    if (*number.int_start != '0') {
      magnitude_exponent = (number.int_end - number.int_start) - 1 + number.exponent;
    } else {
      const char* q = number.int_end + 1;  // after '.'
      while (q < number.frac_end && *q == '0') ++q;
      magnitude_exponent = -(q - number.int_end) + number.exponent;
    }
    if (magnitude_exponent > 0) return syntax("number out of range", number.start);
    value = number.negative ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != p_) {
    return syntax("invalid number", number.start);
  }
  out = Value::floating(value, at);
  return true;
}

bool Reader::parse_literal(Value& out) {
  const Position at = here();
  const char* word = nullptr;
  std::size_t length = 0;
  switch (*p_) {
    case 't': word = "true"; length = 4; break;
    case 'f': word = "false"; length = 5; break;
    default: word = "null"; length = 4; break;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (p_ == end_) return eof("EOF while parsing a value");
    if (*p_ != word[i]) return syntax("expected value");
    ++p_;
  }
  if (word[0] == 'n') {
    out = Value::null(at);
  } else {
    out = Value::boolean(word[0] == 't', at);
  }
  return true;
}

bool Reader::parse_scalar(Value& out) {
  switch (*p_) {
    case '"': {
      const Position at = here();
      std::string text;
      if (!parse_string(text)) return false;
      out = Value::string(std::move(text), at);
      return true;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return parse_number(out);
    case 't':
    case 'f':
    case 'n': return parse_literal(out);
    default: return syntax("expected value");
  }
}

// At '{' or '['.
bool Reader::open(bool object) {
  if (stack_.size() >= max_depth_) return syntax("recursion limit exceeded");
  stack_.push_back(Frame{object, here(), object ? members_.size() : items_.size()});
  ++p_;
  return true;
}

// After '{' or ',' of an object and its white space: reads `"key" :` and leaves p_ before the value.
bool Reader::begin_member() {
  if (p_ == end_) return eof("EOF while parsing an object");
  if (*p_ != '"') return syntax("key must be a string");
  const Position at = here();
  std::string key;
  if (!parse_string(key)) return false;
  members_.emplace_back().key = Value::string(std::move(key), at);
  skip_ws();
  if (p_ == end_) return eof("EOF while parsing an object");
  if (*p_ != ':') return syntax("expected `:`");
  ++p_;
  return true;
}

// The place where the value that starts now goes: the root, the last member of the innermost open
// object or the last item of the innermost open array (pushed just before).
Value& Reader::slot(Value& root) {
  if (stack_.empty()) return root;
  return stack_.back().object ? members_.back().value : items_.back();
}

// Moves the innermost container's elements out of the scratch stack into its value, then into the
// slot of its parent (or the root).
void Reader::close(Value& root) {
  const Frame frame = stack_.back();
  stack_.pop_back();
  if (frame.object) {
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frame.start);
    Object members(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
    members_.erase(first, members_.end());
    slot(root) = Value::object(std::move(members), frame.at);
  } else {
    const auto first = items_.begin() + static_cast<std::ptrdiff_t>(frame.start);
    Array items(std::make_move_iterator(first), std::make_move_iterator(items_.end()));
    items_.erase(first, items_.end());
    slot(root) = Value::array(std::move(items), frame.at);
  }
}

ReadResult<Value> Reader::run() {
  Value root;
  for (;;) {
    // ---- a value starts here; its slot exists ----
    skip_ws();
    if (p_ == end_) {
      if (stack_.empty()) {
        eof("EOF while parsing a value");
      } else {
        eof(stack_.back().object ? "EOF while parsing an object" : "EOF while parsing a list");
      }
      return read_failure(std::move(error_));
    }
    const char c = *p_;
    if (c == '[') {
      if (!open(false)) return read_failure(std::move(error_));
      skip_ws();
      if (p_ < end_ && *p_ == ']') {
        ++p_;
        close(root);
      } else {
        items_.emplace_back();
        continue;  // first item
      }
    } else if (c == '{') {
      if (!open(true)) return read_failure(std::move(error_));
      skip_ws();
      if (p_ < end_ && *p_ == '}') {
        ++p_;
        close(root);
      } else {
        if (!begin_member()) return read_failure(std::move(error_));
        continue;  // first member's value
      }
    } else {
      if (!parse_scalar(slot(root))) return read_failure(std::move(error_));
    }

    // ---- a value is complete: go on in its container, closing containers as they end ----
    for (;;) {
      if (stack_.empty()) {
        skip_ws();
        if (p_ != end_) {
          syntax("trailing characters");
          return read_failure(std::move(error_));
        }
        return root;
      }
      const bool object = stack_.back().object;
      skip_ws();
      if (p_ == end_) {
        eof(object ? "EOF while parsing an object" : "EOF while parsing a list");
        return read_failure(std::move(error_));
      }
      const char next = *p_;
      if (next == ',') {
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == (object ? '}' : ']')) {
          syntax("trailing comma");
          return read_failure(std::move(error_));
        }
        if (object) {
          if (!begin_member()) return read_failure(std::move(error_));
        } else {
          items_.emplace_back();
        }
        break;  // next element's value
      }
      if (next == (object ? '}' : ']')) {
        ++p_;
        close(root);
        continue;
      }
      syntax(object ? "expected `,` or `}`" : "expected `,` or `]`");
      return read_failure(std::move(error_));
    }
  }
}

}  // namespace

ReadResult<Value> read_json(std::string_view text, JsonReadLimits limits) {
  Reader reader(text, limits);
  return reader.run();
}

}  // namespace corvane::document
