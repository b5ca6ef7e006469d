#include "proc/process_stat.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace corvane::proc {

namespace {

template <class Number>
bool read_number(std::string_view field, Number& out) {
  if (field.empty()) return false;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out);
  return error == std::errc() && end == field.data() + field.size();
}

// The next field separated by blanks, removed from `rest`.
std::string_view next_field(std::string_view& rest) {
  const std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

}  // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view text) {
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;

  ProcessStat stat;
  std::string_view head = text.substr(0, open);
  if (!read_number(next_field(head), stat.pid) || stat.pid <= 0) return std::nullopt;

  // Fields after the name, numbered as in proc(5): 3 state, 4 ppid, 5 pgrp, ... 22 starttime.
  std::string_view rest = text.substr(close + 1);
  const std::string_view state = next_field(rest);
  if (state.size() != 1) return std::nullopt;
  stat.state = state.front();
  if (!read_number(next_field(rest), stat.ppid)) return std::nullopt;
  if (!read_number(next_field(rest), stat.pgid)) return std::nullopt;
  for (int field = 6; field < 22; ++field) {
    if (next_field(rest).empty()) return std::nullopt;
  }
  if (!read_number(next_field(rest), stat.start_ticks)) return std::nullopt;
  return stat;
}

}  // namespace corvane::proc
