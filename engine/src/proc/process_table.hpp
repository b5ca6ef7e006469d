#pragma once
// The machine's process table, read from a /proc tree: each process's state, parent, group and start
// time, its working folder and executable, and the sockets it holds open. Nothing is cached: every
// call reads afresh. The root is configurable so tests can feed a fixture tree.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "proc/process_stat.hpp"
#include "base/utc_time.hpp"

namespace corvane::proc {

using base::UtcTime;

class ProcessTable {
 public:
  // The system's clock-tick rate (the unit of start times), or a fixture's.
  explicit ProcessTable(std::filesystem::path root = "/proc", long ticks_per_second = system_ticks_per_second());

  static long system_ticks_per_second();

  const std::filesystem::path& root() const { return root_; }

  // Absent when the process does not exist (or its stat cannot be read or understood).
  std::optional<ProcessStat> stat(pid_t pid) const;
  // Every process listed, in ascending pid order; one that ends while the table is read is left out.
  std::vector<ProcessStat> list() const;
  // The ids listed, ascending, without reading anything of the processes.
  std::vector<pid_t> pids() const;
  // Processes whose parent is `parent`, in the table's order; grandchildren are not included.
  std::vector<pid_t> children_of(pid_t parent) const;
  // Processes whose process group is `pgid`, zombies included.
  std::vector<ProcessStat> group_members(pid_t pgid) const;

  // When the machine booted ("btime" of the stat file at the root).
  tl::expected<UtcTime, std::string> boot_time() const;
  // When the process started; an error when it does not exist or the table cannot say.
  tl::expected<UtcTime, std::string> start_time(pid_t pid) const;
  // The start time of a process whose stat line is already at hand.
  tl::expected<UtcTime, std::string> start_time(const ProcessStat& stat) const;
  // The same with the boot time (or why it is unknown) at hand as well.
  tl::expected<UtcTime, std::string> start_time(const ProcessStat& stat,
                                                const tl::expected<UtcTime, std::string>& boot) const;

  // The targets of the process's cwd and exe links; absent when they cannot be read.
  std::optional<std::filesystem::path> cwd(pid_t pid) const;
  std::optional<std::filesystem::path> exe(pid_t pid) const;
  // Inodes of the sockets the process holds open, in descriptor-listing order.
  std::vector<std::uint64_t> socket_inodes(pid_t pid) const;

 private:
  std::filesystem::path root_;
  long ticks_per_second_;
};

// "<pid>" as a pid, absent for every other folder name of the root.
std::optional<pid_t> pid_of_entry(std::string_view name);

}  // namespace corvane::proc
