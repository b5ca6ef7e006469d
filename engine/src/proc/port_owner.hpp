#pragma once
// Which process holds a local port: the first socket on the port, in the tables' order, that some
// process holds open, and the first such process in ascending pid order. A caller that knows which
// processes should hold the port asks about those first, which reads only their descriptors.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "proc/process_table.hpp"
#include "proc/socket_table.hpp"

namespace corvane::proc {

// Calls `visit(pid, inode)` for every socket descriptor of every process, in ascending pid order and
// each process's descriptors in listing order; `keep_going`, when given, is asked before each
// process. A process that ended meanwhile, or whose descriptors may not be read, is passed over.
// Returns the number of processes whose descriptors were read.
std::size_t for_each_socket_descriptor(const ProcessTable& processes,
                                       const std::function<void(pid_t pid, std::uint64_t inode)>& visit,
                                       const std::function<bool()>& keep_going = {});

// The socket inodes among the process's descriptors, in listing order; absent when its descriptors
// may not be read (it ended, or is not ours to inspect).
std::optional<std::vector<std::uint64_t>> socket_inodes_of(const ProcessTable& processes, pid_t pid);

struct SocketDescriptor {
  int descriptor = -1;
  std::uint64_t inode = 0;

  friend bool operator==(const SocketDescriptor&, const SocketDescriptor&) = default;
};

// socket_inodes_of with the descriptor each socket was found at.
std::optional<std::vector<SocketDescriptor>> socket_descriptors_of(const ProcessTable& processes, pid_t pid);

// The socket inode one descriptor of the process names; absent when it names no socket or cannot be
// read (closed, the process ended, not ours to inspect). One link read.
std::optional<std::uint64_t> socket_inode_at(const ProcessTable& processes, pid_t pid, int descriptor);
// The same, read within the process's descriptor folder, held open (`descriptor_folder`).
std::optional<std::uint64_t> socket_inode_in(int descriptor_folder, int descriptor);

// The port's first socket, in the tables' order, that a process could hold (a TIME_WAIT entry has
// no inode and is held by none); null when there is none. It decides who owns the port.
const SocketEntry* first_held_socket(const std::vector<SocketEntry>& sockets, std::uint16_t port);

struct PortOwnerLookup {
  std::optional<pid_t> owner;
  // Processes whose descriptors were read. The sockets are looked at first, so a port without a
  // socket that a process could hold reads none.
  std::size_t processes_scanned = 0;
};

// Protocol, address and TCP state play no part: a listening socket, either end of a connection and
// a UDP socket all hold their port. A socket no process holds (TIME_WAIT) does not.
PortOwnerLookup find_port_owner(const ProcessTable& processes, const std::vector<SocketEntry>& sockets,
                                std::uint16_t port);

// Among `candidates`, the first (in the order given) that holds the port's first socket a process
// could hold, in the tables' order: that socket decides find_port_owner's answer too whenever
// anyone holds it, so the two agree unless a process with a lower pid than the candidate's holds
// the same socket as well (inherited or passed to it), which only the walk over every process sees.
// Reads the descriptors of the candidates alone, and of none when the port has no such socket.
// Absent when no candidate holds it.
PortOwnerLookup find_port_holder_among(const ProcessTable& processes, const std::vector<SocketEntry>& sockets,
                                       std::uint16_t port, std::span<const pid_t> candidates);

// Reads the socket tables of the table's root first; their error is the reader's message.
tl::expected<PortOwnerLookup, std::string> find_port_owner(const ProcessTable& processes, std::uint16_t port);

}  // namespace corvane::proc
