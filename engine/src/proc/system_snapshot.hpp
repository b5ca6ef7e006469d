#pragma once
// What one look at the machine finds of its sockets and processes, read at most once: the socket
// tables, which process first holds each socket (one scan of every process's descriptors), the
// descriptors of the processes a caller expects to hold a port, the
// parent links of the process table, each asked-for process's stat line, the boot time and the
// engine's own ids. Each part is read when first asked for, so a caller that never asks about a
// port reads no socket table. Safe to share between threads; nothing is read again for as long as
// the snapshot lives, so it suits one pass over many records, not a long life.
//
// The listening TCP sockets come first, where they can be asked for alone: the tables list IPv4
// TCP first and its listeners before its other sockets, so a port that an IPv4 socket listens on
// is decided by the listeners without the whole tables, whose read walks every connection of the
// machine. Any other port, or listeners that cannot be asked, reads the whole tables; the answers
// are the same either way.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "proc/port_owner.hpp"
#include "proc/process_stat.hpp"
#include "proc/process_table.hpp"
#include "proc/socket_descriptor_memory.hpp"
#include "proc/socket_table.hpp"
#include "base/utc_time.hpp"

namespace corvane::proc {

using base::UtcTime;

// The listening TCP sockets, IPv4 then IPv6, as read_socket_tables would list them.
using ListenerSource = std::function<tl::expected<std::vector<SocketEntry>, std::string>()>;

class SystemSnapshot {
 public:
  // Over the live /proc the listeners are asked of the kernel (read_listening_tcp_sockets); over
  // another tree the whole tables are always read.
  explicit SystemSnapshot(ProcessTable table = ProcessTable());
  // An empty source: always the whole tables.
  SystemSnapshot(ProcessTable table, ListenerSource listeners);
  SystemSnapshot(const SystemSnapshot&) = delete;
  SystemSnapshot& operator=(const SystemSnapshot&) = delete;

  const ProcessTable& table() const { return table_; }

  // Where an earlier look found the candidates' sockets: port_holder_among reads a remembered
  // descriptor's link before all of a candidate's descriptors. Given before the first question.
  void recall_descriptors(SocketDescriptorMemory earlier);
  // Where this look found each candidate holding the socket it was asked about: the memory for
  // the next look, with nothing of processes not asked about (or gone) since.
  SocketDescriptorMemory found_descriptors() const;

  // The process holding the port as find_port_owner answers it: the first socket on the port, in
  // the tables' order, that some process holds, and its first holder in ascending pid order. The
  // error is the socket tables' own message.
  tl::expected<std::optional<pid_t>, std::string> port_owner(std::uint16_t port);
  // The holder among `candidates` as find_port_holder_among answers it; reads each candidate's
  // descriptors at most once, and no one else's; a candidate whose remembered descriptor still
  // names the deciding socket holds it, which one link read tells. The error is the socket tables'
  // own message.
  tl::expected<std::optional<pid_t>, std::string> port_holder_among(std::uint16_t port,
                                                                    std::span<const pid_t> candidates);
  // The direct children of `parent`, in the table's order.
  std::vector<pid_t> children_of(pid_t parent);
  // The process's stat line as ProcessTable::stat answered it when first asked for this pid.
  std::optional<ProcessStat> stat(pid_t pid);
  // ProcessTable::boot_time, the answer of the first call.
  tl::expected<UtcTime, std::string> boot_time();
  // is_engine_process, with the engine's own ids asked once.
  bool is_engine_process(pid_t pid);

  // How often each part was read; each is at most 1, the stat lines at most 1 per pid.
  struct Reads {
    std::size_t listener_lists = 0;
    std::size_t socket_tables = 0;
    std::size_t descriptor_scans = 0;
    std::size_t candidate_descriptor_reads = 0;
    std::size_t remembered_link_reads = 0;
    std::size_t process_lists = 0;
    std::size_t process_stats = 0;
    std::size_t boot_times = 0;
  };
  Reads reads() const;

 private:
  void read_sockets();
  void scan_holders();
  // The first IPv4 TCP listener on the port that a process could hold, while the whole tables are
  // unread; null when there is none or the listeners cannot be asked.
  const SocketEntry* first_ipv4_listener(std::uint16_t port);
  void scan_listener_holders();
  void list_processes();
  // Whether the candidate holds the socket, from its remembered descriptor or else all of them.
  bool holds(pid_t pid, std::uint16_t port, std::uint64_t inode);
  // The candidate's descriptor folder for this look: the one the memory kept, else opened now;
  // null when it cannot be opened.
  std::shared_ptr<const base::UniqueFd> descriptor_folder(pid_t pid);

  ProcessTable table_;
  ListenerSource listener_source_;
  mutable std::mutex mutex_;
  Reads reads_;
  std::optional<tl::expected<std::vector<SocketEntry>, std::string>> listeners_;
  // Per listener inode, its first holder in ascending pid order.
  std::optional<std::unordered_map<std::uint64_t, pid_t>> listener_holders_;
  std::optional<tl::expected<std::vector<SocketEntry>, std::string>> sockets_;
  // Per port, the first holder of its first held socket; filled by the descriptor scan.
  std::optional<std::unordered_map<std::uint16_t, pid_t>> owners_;
  // Per candidate pid, its socket descriptors; absent for one whose descriptors may not be read.
  std::unordered_map<pid_t, std::optional<std::vector<SocketDescriptor>>> candidate_sockets_;
  SocketDescriptorMemory recalled_;
  SocketDescriptorMemory found_;
  // Per pid and descriptor, the socket a remembered link named when read.
  std::map<std::pair<pid_t, int>, std::optional<std::uint64_t>> remembered_links_;
  std::map<pid_t, std::shared_ptr<const base::UniqueFd>> folders_;
  std::optional<std::map<pid_t, std::vector<pid_t>>> children_;
  std::unordered_map<pid_t, std::optional<ProcessStat>> stats_;
  std::optional<tl::expected<UtcTime, std::string>> boot_time_;
  struct EngineIds {
    pid_t process;
    pid_t group;
  };
  std::optional<EngineIds> engine_;
};

}  // namespace corvane::proc
