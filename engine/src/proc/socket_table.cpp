/*
 * Reads the four net tables under one opened root and turns their lines into a single list of
 * sockets. read_socket_tables walks table_files in order, cuts the text into lines and passes
 * those after the heading to parse_socket_line. One bad line fails the whole read, so a caller
 * never takes a partial list for a complete one.
 */
#include "proc/socket_table.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/path_text.hpp"
#include "proc/proc_files.hpp"
#include "proc/text_fields.hpp"

namespace corvane::proc {

using base::path_text;

namespace {

struct TableFile {
  const char* name;
  SocketProtocol protocol;
  AddressFamily family;
};

// The order here becomes the order of the entries, and SystemSnapshot lets the first held socket
// of a port decide its owner.
constexpr std::array<TableFile, 4> table_files{{
    {"net/tcp", SocketProtocol::Tcp, AddressFamily::V4},
    {"net/udp", SocketProtocol::Udp, AddressFamily::V4},
    {"net/tcp6", SocketProtocol::Tcp, AddressFamily::V6},
    {"net/udp6", SocketProtocol::Udp, AddressFamily::V6},
}};

std::string_view table_field(std::string_view& rest) { return next_field(rest, " \t"); }

}  // namespace

// For "0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1000 0 12345" the
// port is hexadecimal 1F90 = 8080, the state 0A = 10 (listening) and the inode, in decimal, 12345.
std::optional<SocketEntry> parse_socket_line(std::string_view line, SocketProtocol protocol, AddressFamily family) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
  std::string_view rest = line;
  const std::string_view slot = table_field(rest);
  if (slot.empty() || slot.back() != ':') return std::nullopt;
  const std::string_view local = table_field(rest);
  const std::size_t colon = local.find(':');
  const std::size_t address_digits = family == AddressFamily::V4 ? 8 : 32;
  // The colon must follow exactly 8 or 32 hexadecimal digits, so a line of the other family is
  // refused. A field without a colon gives npos and fails here too.
  if (colon != address_digits) return std::nullopt;
  SocketEntry entry{protocol, family};
  if (!read_number(local.substr(colon + 1), entry.local_port, 16)) return std::nullopt;
  if (table_field(rest).empty()) return std::nullopt;  // remote address
  if (!read_number(table_field(rest), entry.state, 16)) return std::nullopt;
  // Passes over the queues, the timer, the retransmit count, the uid and the timeout, which stand
  // between the state and the inode.
  for (int skipped = 0; skipped < 5; ++skipped) {
    if (table_field(rest).empty()) return std::nullopt;
  }
  if (!read_number(table_field(rest), entry.inode, 10)) return std::nullopt;
  return entry;
}

tl::expected<std::vector<SocketEntry>, std::string> read_socket_tables(const std::filesystem::path& proc_root) {
  std::vector<SocketEntry> entries;
  auto root = open_folder(AT_FDCWD, proc_root.c_str());
  if (!root) return tl::unexpected(fmt::format("cannot open {}: {}", path_text(proc_root), std::strerror(root.error())));
  for (const TableFile& table : table_files) {
    auto text = read_whole_file(root->get(), table.name);
    if (!text) {
      if (text.error() == ENOENT && table.family == AddressFamily::V6) continue;
      return tl::unexpected(
          fmt::format("cannot read {}: {}", path_text(proc_root / table.name), std::strerror(text.error())));
    }
    std::string_view rest(*text);
    bool heading = true;
    std::size_t line_number = 0;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      // Counted before the heading and blank lines are skipped, so the number in the message is
      // the line's place in the file, starting at 1.
      ++line_number;
      if (std::exchange(heading, false)) continue;
      if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
      auto entry = parse_socket_line(line, table.protocol, table.family);
      if (!entry) {
        return tl::unexpected(
            fmt::format("cannot read {}: line {} is not a socket entry", path_text(proc_root / table.name), line_number));
      }
      entries.push_back(*entry);
    }
  }
  return entries;
}

}  // namespace corvane::proc
