/*
 * Writes plain files and symlinks into a temporary directory laid out like /proc, so that a reader
 * given `root()` parses them as it would the kernel's. A new fixture already has a boot time and
 * four tables without entries; later calls add to the tree or replace its files. Call `process`
 * before adding links or descriptors for a pid, because it creates the directories they go into.
 */
#pragma once
// A fabricated /proc tree for the readers: processes with their stat lines, links and descriptors,
// the boot time, and the four socket tables.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace corvane::testing {

inline constexpr const char* socket_table_heading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode";

// One line of a v4 table: local 127.0.0.1:<port>, the state in hex, the inode.
inline std::string tcp4_line(int slot, std::uint16_t port, const char* state, std::uint64_t inode) {
  return fmt::format("  {:3}: 0100007F:{:04X} 00000000:0000 {} 00000000:00000000 00:00000000 00000000     0        0 "
                     "{} 1 0000000000000000 100 0 0 10 0",
                     slot, port, state, inode);
}
// One line of a v6 table: local [::1]:<port>.
inline std::string tcp6_line(int slot, std::uint16_t port, const char* state, std::uint64_t inode) {
  // IPv6 addresses are printed as four 32-bit words, each reversed in the same way, so the final 1
  // of ::1 shows up as 01000000.
  return fmt::format("  {:3}: 00000000000000000000000001000000:{:04X} 00000000000000000000000000000000:0000 {} "
                     "00000000:00000000 00:00000000 00000000     0        0 {} 1 0000000000000000 100 0 0 10 0",
                     slot, port, state, inode);
}

class ProcFixture {
 public:
  ProcFixture() {
    write("stat", "cpu  1 2 3 4\nintr 0\nbtime 1735689600\nprocesses 10\n");
    for (const char* table : {"net/tcp", "net/udp", "net/tcp6", "net/udp6"}) net(table, {});
  }

  const std::filesystem::path& root() const { return dir_.path(); }

  void process(pid_t pid, char state, pid_t ppid, pid_t pgid, std::uint64_t start_ticks,
               const std::string& name = "service") {
    std::filesystem::create_directories(root() / std::to_string(pid) / "fd");
    // The group is written twice, the second time as the session. The start time has to stay the
    // 22nd field, counting the pid as the first.
    write(fmt::format("{}/stat", pid),
          fmt::format("{} ({}) {} {} {} {} 0 0 4194304 100 0 0 0 5 3 0 0 20 0 1 0 {} 12345678 300 "
                      "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n",
                      pid, name, state, ppid, pgid, pgid, start_ticks));
  }
  void socket_fd(pid_t pid, int fd, std::uint64_t inode) {
    // The link's target does not exist and need not: the inode is in the link's text, for example
    // "socket:[111]".
    std::filesystem::create_symlink(fmt::format("socket:[{}]", inode), root() / std::to_string(pid) / "fd" / std::to_string(fd));
  }
  void file_fd(pid_t pid, int fd, const std::string& target) {
    std::filesystem::create_symlink(target, root() / std::to_string(pid) / "fd" / std::to_string(fd));
  }
  void link(pid_t pid, const char* name, const std::filesystem::path& target) {
    std::filesystem::create_symlink(target, root() / std::to_string(pid) / name);
  }
  void net(const char* table, const std::vector<std::string>& lines) {
    std::string text = std::string(socket_table_heading) + "\n";
    for (const auto& line : lines) text += line + "\n";
    // The whole table is replaced, so all lines of one table must be passed in a single call.
    write(table, text);
  }
  void write(const std::string& relative, const std::string& text) {
    const auto path = root() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // Takes a single file or a whole directory, and a path that does not exist is no error.
  void remove(const std::string& relative) { std::filesystem::remove_all(root() / relative); }

 private:
  TempDir dir_{"corvane-proc"};
};

}  // namespace corvane::testing
