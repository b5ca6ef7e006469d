#pragma once
// The machine's TCP and UDP sockets over IPv4 and IPv6, read from the net tables of a /proc tree
// (of the engine's own network namespace). Each socket with its local port, its state and its inode,
// through which the descriptors of the processes that hold it are found.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace corvane::proc {

enum class SocketProtocol : std::uint8_t { Tcp, Udp };
enum class AddressFamily : std::uint8_t { V4, V6 };

// TCP states as the tables number them.
inline constexpr std::uint8_t tcp_established = 0x01;
inline constexpr std::uint8_t tcp_time_wait = 0x06;
inline constexpr std::uint8_t tcp_listen = 0x0A;

struct SocketEntry {
  SocketProtocol protocol = SocketProtocol::Tcp;
  AddressFamily family = AddressFamily::V4;
  std::uint16_t local_port = 0;
  std::uint8_t state = 0;
  // 0 for a socket no process holds any more (TIME_WAIT, for one).
  std::uint64_t inode = 0;

  friend bool operator==(const SocketEntry&, const SocketEntry&) = default;
};

// One data line of a table; absent for the heading and for anything malformed.
std::optional<SocketEntry> parse_socket_line(std::string_view line, SocketProtocol protocol, AddressFamily family);

// All four tables, in the order IPv4 TCP, IPv4 UDP, IPv6 TCP, IPv6 UDP, each in the system's order.
// A missing IPv6 table (IPv6 disabled) counts as empty; any other table that cannot be read, or a
// line that cannot be understood, is an error with a message naming the file.
tl::expected<std::vector<SocketEntry>, std::string> read_socket_tables(const std::filesystem::path& proc_root);

}  // namespace corvane::proc
