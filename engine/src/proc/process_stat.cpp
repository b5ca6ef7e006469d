#include "proc/process_stat.hpp"

#include <limits>

#include "proc/text_fields.hpp"

namespace corvane::proc {

namespace {

// The fields of a stat line, which ends with a line feed.
std::string_view stat_field(std::string_view& rest) { return next_field(rest, " \n"); }

}  // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view text) {
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;

  ProcessStat stat;
  std::string_view head = text.substr(0, open);
  if (!read_number(stat_field(head), stat.pid) || stat.pid <= 0) return std::nullopt;

  // Fields after the name, numbered as in proc(5): 3 state, 4 ppid, 5 pgrp, ... 22 starttime.
  std::string_view rest = text.substr(close + 1);
  const std::string_view state = stat_field(rest);
  if (state.size() != 1) return std::nullopt;
  stat.state = state.front();
  if (!read_number(stat_field(rest), stat.ppid)) return std::nullopt;
  if (!read_number(stat_field(rest), stat.pgid)) return std::nullopt;
  for (int field = 6; field < 22; ++field) {
    if (stat_field(rest).empty()) return std::nullopt;
  }
  if (!read_number(stat_field(rest), stat.start_ticks)) return std::nullopt;
  return stat;
}

}  // namespace corvane::proc
