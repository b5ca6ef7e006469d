#pragma once
// Which process holds a local port: the first socket on the port, in the tables' order, that some
// process holds open, and the first such process in ascending pid order.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "utils/proc/process_table.hpp"
#include "utils/proc/socket_table.hpp"

namespace corvane::utils::proc {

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

// Reads the socket tables of the table's root first; their error is the reader's message.
tl::expected<PortOwnerLookup, std::string> find_port_owner(const ProcessTable& processes, std::uint16_t port);

}  // namespace corvane::utils::proc
