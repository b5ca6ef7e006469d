/*
 * Turns a /proc tree into answers about processes by opening the root, reading small text files or
 * links beneath it and parsing them. The stat line is the base of most answers: children_of and
 * group_members filter what list gives, and start_time adds a stat line's tick count to the boot
 * time. A process may end between two reads, so a file or link that cannot be read means an absent
 * or shorter result, while the time methods return a message instead. The object holds just the
 * root and the tick rate, so no order of calls is needed.
 */
#include "proc/process_table.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "base/path_text.hpp"
#include "proc/proc_files.hpp"

namespace corvane::proc {

using base::UtcTime;
using base::path_text;

namespace fs = std::filesystem;

namespace {

std::string pid_path(pid_t pid, std::string_view leaf) { return fmt::format("{}/{}", pid, leaf); }

// Reads the link relative to the opened root, as "<pid>/<leaf>". A root that cannot be opened and
// a link that cannot be read give the same absent result, so a caller cannot tell them apart.
std::optional<fs::path> link_target(const fs::path& root, pid_t pid, std::string_view leaf) {
  auto folder = open_folder(AT_FDCWD, root.c_str());
  if (!folder) return std::nullopt;
  auto target = read_link(folder->get(), pid_path(pid, leaf).c_str());
  if (!target) return std::nullopt;
  return fs::path(std::move(*target));
}

}  // namespace

// start_time divides by the tick rate, so zero or a negative rate is replaced by 100 here rather
// than checked at the division.
ProcessTable::ProcessTable(fs::path root, long ticks_per_second)
    : root_(std::move(root)), ticks_per_second_(ticks_per_second > 0 ? ticks_per_second : 100) {}

long ProcessTable::system_ticks_per_second() {
  // sysconf reports failure as -1, which must not become a rate.
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? ticks : 100;
}

std::optional<pid_t> pid_of_entry(std::string_view name) {
  // The first digit is checked by hand because from_chars would take "-5" for a signed type and
  // would also take "007". With it "1234" gives 1234, while "0", "self" and "-5" are absent.
  if (name.empty() || name.front() < '1' || name.front() > '9') return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // Stopping short of the end refuses names such as "12a"; the error code covers a number too
  // large for pid_t.
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

std::optional<ProcessStat> ProcessTable::stat(pid_t pid) const {
  if (pid <= 0) return std::nullopt;
  // One open of the whole path: a pass over many records asks this for each of them.
  const std::string path = fmt::format("{}/{}", root_.native(), pid_path(pid, "stat"));
  auto text = read_line_file(AT_FDCWD, path.c_str());
  if (!text) return std::nullopt;
  auto parsed = parse_process_stat(*text);
  // A stat file that names another pid is not this process's.
  if (parsed && parsed->pid != pid) return std::nullopt;
  return parsed;
}

std::vector<pid_t> ProcessTable::pids() const {
  std::vector<pid_t> found;
  auto folder = open_folder(AT_FDCWD, root_.c_str());
  if (!folder) return found;
  for_each_entry(std::move(*folder), [&](std::string_view name) {
    if (auto pid = pid_of_entry(name)) found.push_back(*pid);
    return true;
  });
  // The order in which a folder lists its entries is not a numeric one, and the lookups that take
  // the first holder of a socket rely on ascending pids.
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<ProcessStat> ProcessTable::list() const {
  std::vector<ProcessStat> table;
  auto folder = open_folder(AT_FDCWD, root_.c_str());
  if (!folder) return table;
  for (const pid_t pid : pids()) {
    auto text = read_line_file(folder->get(), pid_path(pid, "stat").c_str());
    // A process that ended after pids() listed it fails here and is passed over, so the rest of
    // the table still comes back.
    if (!text) continue;
    auto parsed = parse_process_stat(*text);
    if (parsed && parsed->pid == pid) table.push_back(*parsed);
  }
  return table;
}

std::vector<pid_t> ProcessTable::children_of(pid_t parent) const {
  std::vector<pid_t> children;
  for (const ProcessStat& process : list()) {
    if (process.ppid == parent) children.push_back(process.pid);
  }
  return children;
}

std::vector<ProcessStat> ProcessTable::group_members(pid_t pgid) const {
  std::vector<ProcessStat> members;
  for (const ProcessStat& process : list()) {
    if (process.pgid == pgid) members.push_back(process);
  }
  return members;
}

tl::expected<UtcTime, std::string> ProcessTable::boot_time() const {
  const fs::path path = root_ / "stat";
  auto text = read_whole_file(AT_FDCWD, path.c_str());
  if (!text) return tl::unexpected(fmt::format("cannot read {}: {}", path_text(path), std::strerror(text.error())));
  std::string_view rest(*text);
  while (!rest.empty()) {
    // A last line without a line feed makes find return npos, which min cuts to the text's length.
    // For "btime 17" end is 8, and the removal below takes min(9, 8) = 8 characters, which leaves
    // rest empty and ends the loop.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    constexpr std::string_view key = "btime ";
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    std::int64_t seconds = 0;
    const auto [last, error] = std::from_chars(line.data(), line.data() + line.size(), seconds);
    // A btime line with a malformed or overflowing number ends the search, and the caller gets the
    // "no boot time" error rather than a partly read value.
    if (error != std::errc() || last != line.data() + line.size()) break;
    return UtcTime::from_unix_seconds(seconds);
  }
  return tl::unexpected(fmt::format("no boot time in {}", path_text(path)));
}

tl::expected<UtcTime, std::string> ProcessTable::start_time(pid_t pid) const {
  const auto process = stat(pid);
  if (!process) return tl::unexpected(fmt::format("process {} is not in the process table", pid));
  return start_time(*process);
}

tl::expected<UtcTime, std::string> ProcessTable::start_time(const ProcessStat& process) const {
  return start_time(process, boot_time());
}

// The other two overloads end here. A failed boot time is passed on with its own message, so a
// caller checking many processes can read it once and hand in the result, good or bad.
tl::expected<UtcTime, std::string> ProcessTable::start_time(const ProcessStat& process,
                                                           const tl::expected<UtcTime, std::string>& boot) const {
  if (!boot) return tl::unexpected(boot.error());
  const auto ticks = static_cast<std::uint64_t>(ticks_per_second_);
  const std::uint64_t seconds = process.start_ticks / ticks;
  // The whole seconds are split off first so that the multiplication stays small. At 100 ticks per
  // second, 12345 ticks give 123 seconds and 45 * 1'000'000'000 / 100 = 450'000'000 nanoseconds.
  const std::uint64_t nanoseconds = (process.start_ticks % ticks) * 1'000'000'000ULL / ticks;
  // The sum below is counted in nanoseconds, of which a signed 64-bit number holds about 9.2
  // billion seconds' worth; larger counts are refused before the conversion.
  if (seconds > static_cast<std::uint64_t>(INT64_MAX / 1'000'000'000LL)) {
    return tl::unexpected(fmt::format("start time of process {} is out of range", process.pid));
  }
  const auto after_boot = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
  auto started = boot->plus(after_boot);
  if (!started) return tl::unexpected(fmt::format("start time of process {} is out of range", process.pid));
  return *started;
}

std::optional<fs::path> ProcessTable::cwd(pid_t pid) const { return link_target(root_, pid, "cwd"); }

std::optional<fs::path> ProcessTable::exe(pid_t pid) const { return link_target(root_, pid, "exe"); }

std::vector<std::uint64_t> ProcessTable::socket_inodes(pid_t pid) const {
  std::vector<std::uint64_t> inodes;
  auto root = open_folder(AT_FDCWD, root_.c_str());
  if (!root) return inodes;
  auto descriptors = open_folder(root->get(), pid_path(pid, "fd").c_str());
  if (!descriptors) return inodes;
  // The number is taken before the move gives the folder away, because the callback reads its
  // links relative to that same folder.
  const int folder = descriptors->get();
  for_each_entry(std::move(*descriptors), [&](std::string_view name) {
    const std::string entry(name);
    if (auto target = read_link(folder, entry.c_str())) {
      // Descriptors that are not sockets are passed over. A socket held through two descriptors is
      // listed twice.
      if (auto inode = socket_inode_of_link(*target)) inodes.push_back(*inode);
    }
    return true;
  });
  return inodes;
}

}  // namespace corvane::proc
