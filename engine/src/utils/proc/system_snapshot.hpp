#pragma once
// What one look at the machine finds of its sockets and processes, read at most once: the socket
// tables, which process first holds each socket (one scan of every process's descriptors), and the
// parent links of the process table. Each part is read when first asked for, so a caller that never
// asks about a port reads no socket table. Safe to share between threads; nothing is read again
// for as long as the snapshot lives, so it suits one pass over many records, not a long life.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "utils/proc/process_table.hpp"
#include "utils/proc/socket_table.hpp"

namespace corvane::utils::proc {

class SystemSnapshot {
 public:
  explicit SystemSnapshot(ProcessTable table = ProcessTable());
  SystemSnapshot(const SystemSnapshot&) = delete;
  SystemSnapshot& operator=(const SystemSnapshot&) = delete;

  const ProcessTable& table() const { return table_; }

  // The process holding the port as find_port_owner answers it: the first socket on the port, in
  // the tables' order, that some process holds, and its first holder in ascending pid order. The
  // error is the socket tables' own message.
  tl::expected<std::optional<pid_t>, std::string> port_owner(std::uint16_t port);
  // The direct children of `parent`, in the table's order.
  std::vector<pid_t> children_of(pid_t parent);

  // How often each part was read; each is at most 1.
  struct Reads {
    std::size_t socket_tables = 0;
    std::size_t descriptor_scans = 0;
    std::size_t process_lists = 0;
  };
  Reads reads() const;

 private:
  void read_sockets();
  void scan_holders();
  void list_processes();

  ProcessTable table_;
  mutable std::mutex mutex_;
  Reads reads_;
  std::optional<tl::expected<std::vector<SocketEntry>, std::string>> sockets_;
  // Per port, the first holder of its first held socket; filled by the descriptor scan.
  std::optional<std::unordered_map<std::uint16_t, pid_t>> owners_;
  std::optional<std::map<pid_t, std::vector<pid_t>>> children_;
};

}  // namespace corvane::utils::proc
