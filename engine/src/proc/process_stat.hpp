#pragma once
// One process's line of `/proc/<pid>/stat`: the fields the engine reads of it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::proc {

struct ProcessStat {
  pid_t pid = 0;
  // R running, S sleeping, D uninterruptible, Z zombie, T stopped, ...
  char state = '?';
  pid_t ppid = 0;
  pid_t pgid = 0;
  // Clock ticks after boot at which the process started.
  std::uint64_t start_ticks = 0;

  bool is_zombie() const { return state == 'Z'; }

  friend bool operator==(const ProcessStat&, const ProcessStat&) = default;
};

// The command name may hold spaces and parentheses, so the fields are counted from its last ')'.
// Absent for text that is not such a line.
std::optional<ProcessStat> parse_process_stat(std::string_view text);

}  // namespace corvane::proc
