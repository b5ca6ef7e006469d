/*
 * Renders an event as one line of text and writes it to standard error. The line starts with time,
 * level and target, then comes the escaped message, then each field as name=value, with quotes
 * where a bare value would be ambiguous. No state is kept between events.
 */
#include "log/sink.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace corvane::log {

namespace {

bool needs_quotes(std::string_view value) {
  if (value.empty()) return true;
  for (const char c : value) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    if (c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// With escape_quotes, a"b becomes a\"b, so the closing quote stays unambiguous. A message has no
// surrounding quotes and keeps its own quotes and backslashes as they are.
void append_escaped(std::string& out, std::string_view text, bool escape_quotes) {
  for (const char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\':
        if (escape_quotes) {
          out += "\\\\";
        } else {
          out.push_back(c);
        }
        break;
      case '"':
        if (escape_quotes) {
          out += "\\\"";
        } else {
          out.push_back(c);
        }
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
}

}  // namespace

std::string format_line(const Event& event) {
  // Always three fraction digits, unlike RFC 3339 records, so the columns of a log line up.
  const base::CivilTime t = event.time.civil();
  // The integer division cuts instead of rounding: 999,999,999 ns gives .999 and cannot spill into
  // a fourth digit.
  std::string line = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {:>5} {}: ", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second, t.nanosecond / 1'000'000, level_name(event.level),
                                 event.target);
  append_escaped(line, event.message, false);
  for (const EventField& field : event.fields) {
    line.push_back(' ');
    line += field.name;
    line.push_back('=');
    if (needs_quotes(field.value)) {
      line.push_back('"');
      append_escaped(line, field.value, true);
      line.push_back('"');
    } else {
      // Can go out unescaped, since needs_quotes has ruled out quotes and control characters.
      line += field.value;
    }
  }
  return line;
}

void StderrSink::write(const Event& event) {
  std::string line = format_line(event);
  line.push_back('\n');
  // One call per line: stdio locks the stream for it, so lines from different threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace corvane::log
