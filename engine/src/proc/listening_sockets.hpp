#pragma once
// The listening TCP sockets of the engine's network namespace, IPv4 then IPv6, asked of the kernel
// over sock_diag netlink with a LISTEN state filter. Unlike a read of /proc/net/tcp, the kernel
// then walks only its listening hash, not its table of every connection.

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "proc/socket_table.hpp"

namespace corvane::proc {

// Each entry as read_socket_tables would give it (state tcp_listen), each family in the kernel's
// order; the error names the failing step and its errno text. A kernel without IPv6 lists only the
// IPv4 ones.
tl::expected<std::vector<SocketEntry>, std::string> read_listening_tcp_sockets();

}  // namespace corvane::proc
