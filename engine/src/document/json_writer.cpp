#include "document/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

// Strings are written as UTF-8 as they are given: only '"', '\\' and the controls U+0000-U+001F are
// escaped (\b \f \n \r \t, the others as \u00XX in lower-case hex); '/' and non-ASCII characters are
// written as is, and bytes that are not valid UTF-8 are copied unchanged.
//
// Floats: the shortest digits that read back to the same number (std::to_chars), laid out like ryu:
// plain notation for 1e-5 <= |x| < 1e16 with ".0" kept on integral values, else "<d>[.<ddd>]e<exp>"
// with no '+' and no leading zeros in the exponent.

namespace corvane::document {

namespace {

// 0: copy as is; otherwise the letter of the short escape, or 'u' for \u00XX.
constexpr auto make_escape_table() {
  struct Table {
    char escape[256];
  } table{};
  for (int c = 0; c < 0x20; ++c) table.escape[c] = 'u';
  table.escape[static_cast<unsigned char>('\b')] = 'b';
  table.escape[static_cast<unsigned char>('\f')] = 'f';
  table.escape[static_cast<unsigned char>('\n')] = 'n';
  table.escape[static_cast<unsigned char>('\r')] = 'r';
  table.escape[static_cast<unsigned char>('\t')] = 't';
  table.escape[static_cast<unsigned char>('"')] = '"';
  table.escape[static_cast<unsigned char>('\\')] = '\\';
  return table;
}
constexpr auto kEscape = make_escape_table();

template <class Float>
void append_float(std::string& out, Float value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde-XX".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const char* p = buffer;
  const char* end = result.ptr;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[32];
  std::size_t count = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);

  // Room for sign, "0.", up to 5 zeros or 15 padding zeros, the digits, ".0" and an exponent.
  char text[64];
  char* q = text;
  if (negative) *q++ = '-';
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      const auto integral = static_cast<std::size_t>(exponent) + 1;
      if (count <= integral) {
        std::memcpy(q, digits, count);
        q += count;
        std::memset(q, '0', integral - count);
        q += integral - count;
        *q++ = '.';
        *q++ = '0';
      } else {
        std::memcpy(q, digits, integral);
        q += integral;
        *q++ = '.';
        std::memcpy(q, digits + integral, count - integral);
        q += count - integral;
      }
    } else {
      *q++ = '0';
      *q++ = '.';
      const auto zeros = static_cast<std::size_t>(-exponent - 1);
      std::memset(q, '0', zeros);
      q += zeros;
      std::memcpy(q, digits, count);
      q += count;
    }
  } else {
    *q++ = digits[0];
    if (count > 1) {
      *q++ = '.';
      std::memcpy(q, digits + 1, count - 1);
      q += count - 1;
    }
    *q++ = 'e';
    q = std::to_chars(q, text + sizeof text, exponent).ptr;
  }
  out.append(text, q);
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Bytes that writing the value takes, close to exact: escapes in strings are not counted and numbers
// count their longest form. Lets the writer grow its output once for a whole document.
std::size_t estimate_size(const Value& value, std::size_t depth, bool pretty) {
  switch (value.type()) {
    case Type::Null: return 4;
    case Type::Bool: return 5;
    case Type::Integer:
    case Type::Unsigned: return 20;
    case Type::Float: return 24;
    case Type::String: return value.text().size() + 2;
    case Type::Array: {
      std::size_t size = 2;
      const std::size_t element_overhead = 1 + (pretty ? 1 + 2 * (depth + 1) : 0);
      for (const Value& item : value.items()) size += element_overhead + estimate_size(item, depth + 1, pretty);
      return size + (pretty ? 1 + 2 * depth : 0);
    }
    case Type::Object: {
      std::size_t size = 2;
      const std::size_t element_overhead = 1 + (pretty ? 1 + 2 * (depth + 1) : 0) + 3 + (pretty ? 1 : 0);
      for (const Member& member : value.members()) {
        size += element_overhead + member.key.text().size() + estimate_size(member.value, depth + 1, pretty);
      }
      return size + (pretty ? 1 + 2 * depth : 0);
    }
  }
  return 0;
}

}  // namespace

JsonWriter::JsonWriter(JsonStyle style) : style_(style) {}

void JsonWriter::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  if (open_.back()) {
    out_.push_back(',');
  } else {
    open_.back() = 1;
  }
  if (style_ == JsonStyle::Pretty) newline_indent(open_.size());
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  open_.push_back(0);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  after_key_ = false;
  if (!open_.empty()) {
    const bool had_elements = open_.back() != 0;
    open_.pop_back();
    if (had_elements && style_ == JsonStyle::Pretty) newline_indent(open_.size());
  }
  out_.push_back('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  open_.push_back(0);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  after_key_ = false;
  if (!open_.empty()) {
    const bool had_elements = open_.back() != 0;
    open_.pop_back();
    if (had_elements && style_ == JsonStyle::Pretty) newline_indent(open_.size());
  }
  out_.push_back(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  write_string(name);
  if (style_ == JsonStyle::Pretty) {
    out_.append(": ", 2);
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_.append("null", 4);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  if (value) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

JsonWriter& JsonWriter::floating(double value) {
  before_value();
  append_float(out_, value);
  return *this;
}

JsonWriter& JsonWriter::floating32(float value) {
  before_value();
  append_float(out_, value);
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
  before_value();
  write_string(value);
  return *this;
}

void JsonWriter::write_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (; p < end; ++p) {
    const char escape = kEscape.escape[static_cast<unsigned char>(*p)];
    if (escape == 0) continue;
    out_.append(run, p);
    run = p + 1;
    if (escape == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      const char unicode[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out_.append(unicode, 6);
    } else {
      const char short_escape[2] = {'\\', escape};
      out_.append(short_escape, 2);
    }
  }
  out_.append(run, end);
  out_.push_back('"');
}

// A JSON key is a string, and a YAML key keeps its text as written; any other key is written as the
// text of its compact JSON form.
void JsonWriter::write_key(const Value& key) {
  if (key.is_string() || key.is_yaml()) {
    write_string(key.text());
    return;
  }
  JsonWriter nested;
  nested.write_value(key, 0);
  write_string(nested.text());
}

void JsonWriter::write_value(const Value& value, std::size_t depth) {
  const bool pretty = style_ == JsonStyle::Pretty;
  switch (value.type()) {
    case Type::Null: out_.append("null", 4); return;
    case Type::Bool:
      if (value.as_bool()) {
        out_.append("true", 4);
      } else {
        out_.append("false", 5);
      }
      return;
    case Type::Integer: append_integer(out_, value.as_integer()); return;
    case Type::Unsigned: append_integer(out_, value.as_unsigned()); return;
    case Type::Float: append_float(out_, value.as_double()); return;
    case Type::String: write_string(value.text()); return;
    case Type::Array: {
      out_.push_back('[');
      const Array& items = value.items();
      bool first = true;
      for (const Value& item : items) {
        if (!first) out_.push_back(',');
        first = false;
        if (pretty) newline_indent(depth + 1);
        write_value(item, depth + 1);
      }
      if (pretty && !items.empty()) newline_indent(depth);
      out_.push_back(']');
      return;
    }
    case Type::Object: {
      out_.push_back('{');
      const Object& members = value.members();
      bool first = true;
      for (const Member& member : members) {
        if (!first) out_.push_back(',');
        first = false;
        if (pretty) newline_indent(depth + 1);
        write_key(member.key);
        if (pretty) {
          out_.append(": ", 2);
        } else {
          out_.push_back(':');
        }
        write_value(member.value, depth + 1);
      }
      if (pretty && !members.empty()) newline_indent(depth);
      out_.push_back('}');
      return;
    }
  }
}

JsonWriter& JsonWriter::value(const Value& value) {
  before_value();
  if (value.is_array() || value.is_object()) {
    out_.reserve(out_.size() + estimate_size(value, open_.size(), style_ == JsonStyle::Pretty));
  }
  write_value(value, open_.size());
  return *this;
}

std::string write_json(const Value& value, JsonStyle style) {
  JsonWriter writer(style);
  writer.value(value);
  return writer.take();
}

}  // namespace corvane::document
