/*
 * Connects ports to processes through socket inodes: the socket tables give the inodes on a port,
 * and the links in each process's descriptor folder give the inodes it holds.
 * visit_socket_descriptors does that folder walk for both the scan over every process and the read
 * of a single one. Two lookups build on it, one over all processes and one over given candidates,
 * and both rank sockets by their place in the tables. Processes come and go during a walk, so an
 * unreadable folder or link is skipped, not treated as an error.
 */
#include "proc/port_owner.hpp"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "proc/proc_files.hpp"

namespace corvane::proc {

namespace {

// Calls `visit(descriptor name, inode)` for each socket descriptor; false when the process's
// descriptors may not be read. `fd_folder` is "<pid>/fd" relative to
// `root`, or a whole path.
template <class Visit>
bool visit_socket_descriptors(int root, const std::string& fd_folder, std::string& entry_name, Visit&& visit) {
  auto descriptors = open_folder(root, fd_folder.c_str());
  if (!descriptors) return false;  // ended meanwhile, or not ours to inspect
  // Taken before the move below; the number stays valid for the link reads because the directory
  // stream keeps the folder open during the walk.
  const int folder = descriptors->get();
  for_each_entry(std::move(*descriptors), [&](std::string_view name) {
    // Gives read_link the terminated string it needs, in a buffer the caller reuses from process
    // to process.
    entry_name.assign(name);
    const auto target = read_link(folder, entry_name.c_str());
    // A descriptor may be closed between the listing and this read; true moves on to the next
    // entry.
    if (!target) return true;
    const auto inode = socket_inode_of_link(*target);
    if (inode) visit(name, *inode);
    return true;
  });
  // True means the folder could be opened, even if it held no socket, which callers keep apart
  // from a folder that could not be read.
  return true;
}

// The inodes of the port's sockets that a process could hold, in the tables' order.
std::vector<std::uint64_t> held_sockets_on(const std::vector<SocketEntry>& sockets, std::uint16_t port) {
  // The order matters to find_port_owner, where a lower index means a higher priority.
  std::vector<std::uint64_t> inodes;
  for (const SocketEntry& socket : sockets) {
    if (socket.local_port == port && socket.inode != 0) inodes.push_back(socket.inode);
  }
  return inodes;
}

}  // namespace

// The pointer refers to an element of `sockets`, so it lasts only as long as that vector lives and
// is not reallocated.
const SocketEntry* first_held_socket(const std::vector<SocketEntry>& sockets, std::uint16_t port) {
  const auto found = std::find_if(sockets.begin(), sockets.end(), [port](const SocketEntry& socket) {
    return socket.local_port == port && socket.inode != 0;
  });
  return found == sockets.end() ? nullptr : &*found;
}

std::size_t for_each_socket_descriptor(const ProcessTable& processes,
                                       const std::function<void(pid_t pid, std::uint64_t inode)>& visit,
                                       const std::function<bool()>& keep_going) {
  std::size_t scanned = 0;
  auto root = open_folder(AT_FDCWD, processes.root().c_str());
  // Without the root no process can be read, which a caller sees as a count of zero.
  if (!root) return scanned;
  std::string entry_name;
  for (const pid_t pid : processes.pids()) {
    // Asked only between processes, so one already begun has all its sockets visited.
    if (keep_going && !keep_going()) break;
    // The path is relative to the open root, so the root's own path is not resolved again for each
    // process.
    if (visit_socket_descriptors(root->get(), fmt::format("{}/fd", pid), entry_name,
                                 [&](std::string_view, std::uint64_t inode) { visit(pid, inode); })) {
      ++scanned;
    }
  }
  return scanned;
}

std::optional<std::vector<SocketDescriptor>> socket_descriptors_of(const ProcessTable& processes, pid_t pid) {
  // One process: its folder by whole path costs one open less than through the tree's.
  const std::string fd_folder = (processes.root() / std::to_string(pid) / "fd").string();
  std::vector<SocketDescriptor> sockets;
  std::string entry_name;
  if (!visit_socket_descriptors(AT_FDCWD, fd_folder, entry_name, [&](std::string_view name, std::uint64_t inode) {
        int descriptor = -1;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
        // The whole name must be a number: "12x" parses as 12 but stops before the end, so the
        // socket is kept with descriptor -1.
        if (error != std::errc() || end != name.data() + name.size()) descriptor = -1;
        sockets.push_back({descriptor, inode});
      })) {
    return std::nullopt;
  }
  return sockets;
}

// A socket open at two descriptors appears twice in the result.
std::optional<std::vector<std::uint64_t>> socket_inodes_of(const ProcessTable& processes, pid_t pid) {
  auto sockets = socket_descriptors_of(processes, pid);
  if (!sockets) return std::nullopt;
  std::vector<std::uint64_t> inodes;
  inodes.reserve(sockets->size());
  for (const SocketDescriptor& socket : *sockets) inodes.push_back(socket.inode);
  return inodes;
}

std::optional<std::uint64_t> socket_inode_at(const ProcessTable& processes, pid_t pid, int descriptor) {
  if (descriptor < 0) return std::nullopt;
  const std::string link = (processes.root() / std::to_string(pid) / "fd" / std::to_string(descriptor)).string();
  const auto target = read_link(AT_FDCWD, link.c_str());
  if (!target) return std::nullopt;
  return socket_inode_of_link(*target);
}

std::optional<std::uint64_t> socket_inode_in(int descriptor_folder, int descriptor) {
  if (descriptor < 0) return std::nullopt;
  // The formatted text lives inside this object, which must therefore outlast the read_link call.
  const auto name = fmt::format_int(descriptor);
  const auto target = read_link(descriptor_folder, name.c_str());
  if (!target) return std::nullopt;
  return socket_inode_of_link(*target);
}

PortOwnerLookup find_port_holder_among(const ProcessTable& processes, const std::vector<SocketEntry>& sockets,
                                       std::uint16_t port, std::span<const pid_t> candidates) {
  PortOwnerLookup lookup;
  const SocketEntry* deciding = first_held_socket(sockets, port);
  if (!deciding || candidates.empty()) return lookup;
  // One slot per candidate, empty if unreadable, so that an index here is also an index into
  // `candidates`. All candidates are read before the search, so the scanned count does not depend
  // on which one holds the socket.
  std::vector<std::optional<std::vector<std::uint64_t>>> held;
  held.reserve(candidates.size());
  for (const pid_t pid : candidates) {
    held.push_back(socket_inodes_of(processes, pid));
    if (held.back()) ++lookup.processes_scanned;
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // The given order decides, not the pid: if candidates 40 and 30 both hold the socket, 40 is
    // the owner.
    if (held[i] && std::find(held[i]->begin(), held[i]->end(), deciding->inode) != held[i]->end()) {
      lookup.owner = candidates[i];
      return lookup;
    }
  }
  return lookup;
}

PortOwnerLookup find_port_owner(const ProcessTable& processes, const std::vector<SocketEntry>& sockets,
                                std::uint16_t port) {
  PortOwnerLookup lookup;
  const std::vector<std::uint64_t> candidates = held_sockets_on(sockets, port);
  if (candidates.empty()) return lookup;

  // Slot i holds the first pid found with candidates[i]. With inodes 11 and 22, where pid 5 holds
  // 22 and pid 9 holds 11, the slots end as 9 and 5, and the owner is 9 because its socket comes
  // first in the tables.
  std::vector<std::optional<pid_t>> holders(candidates.size());
  lookup.processes_scanned = for_each_socket_descriptor(
      processes,
      [&](pid_t pid, std::uint64_t inode) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
          // A filled slot is never overwritten, so with pids visited in ascending order the lowest
          // holder stays.
          if (candidates[i] == inode && !holders[i]) holders[i] = pid;
        }
      },
      // No later process can do better than a holder of the first socket.
      [&] { return !holders.front().has_value(); });
  const auto decided = std::find_if(holders.begin(), holders.end(), [](const auto& holder) { return holder.has_value(); });
  // The first star reads the iterator, the second the optional pid.
  if (decided != holders.end()) lookup.owner = **decided;
  return lookup;
}

tl::expected<PortOwnerLookup, std::string> find_port_owner(const ProcessTable& processes, std::uint16_t port) {
  // Sockets and processes come from the same root, so the inodes of one can be matched with the
  // links of the other.
  auto sockets = read_socket_tables(processes.root());
  if (!sockets) return tl::unexpected(std::move(sockets.error()));
  return find_port_owner(processes, *sockets, port);
}

}  // namespace corvane::proc
