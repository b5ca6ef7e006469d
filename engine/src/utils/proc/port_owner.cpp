/*
 * Finds the process behind a local port by joining two views of the system on the socket inode.
 * The socket tables give the inodes bound to the port, and a walk over each process's descriptor
 * folder shows who has them open. The tables are read first, so a port without usable inodes costs
 * no walk.
 */
#include "utils/proc/port_owner.hpp"

#include <fcntl.h>

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "utils/proc/proc_files.hpp"

namespace corvane::utils::proc {

// keep_going is asked once before each process, never between descriptors; an empty one means no
// early stop. visit can see the same inode repeatedly, as descriptors may share a socket.
std::size_t for_each_socket_descriptor(const ProcessTable& processes,
                                       const std::function<void(pid_t pid, std::uint64_t inode)>& visit,
                                       const std::function<bool()>& keep_going) {
  std::size_t scanned = 0;
  auto root = open_folder(AT_FDCWD, processes.root().c_str());
  if (!root) return scanned;
  std::string entry_name;
  for (const pid_t pid : processes.pids()) {
    if (keep_going && !keep_going()) break;
    auto descriptors = open_folder(root->get(), fmt::format("{}/fd", pid).c_str());
    if (!descriptors) continue;  // ended meanwhile, or not ours to inspect
    ++scanned;
    // Taken before the move gives the handle away; the callback reads links relative to this
    // number.
    const int folder = descriptors->get();
    for_each_entry(std::move(*descriptors), [&](std::string_view name) {
      entry_name.assign(name);
      const auto target = read_link(folder, entry_name.c_str());
      if (!target) return true;
      const auto inode = socket_inode_of_link(*target);
      if (!inode) return true;
      visit(pid, *inode);
      return true;
    });
  }
  return scanned;
}

PortOwnerLookup find_port_owner(const ProcessTable& processes, const std::vector<SocketEntry>& sockets,
                                std::uint16_t port) {
  PortOwnerLookup lookup;
  std::vector<std::uint64_t> candidates;  // in the tables' order
  for (const SocketEntry& socket : sockets) {
    if (socket.local_port == port && socket.inode != 0) candidates.push_back(socket.inode);
  }
  if (candidates.empty()) return lookup;

  // Runs parallel to candidates, and the first pid found for an inode stays. With candidates 71
  // and 90, if pid 5 holds 90 and pid 8 holds 71, the answer is 8: table order outranks pid order.
  std::vector<std::optional<pid_t>> holders(candidates.size());
  lookup.processes_scanned = for_each_socket_descriptor(
      processes,
      [&](pid_t pid, std::uint64_t inode) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
          if (candidates[i] == inode && !holders[i]) holders[i] = pid;
        }
      },
      // No later process can do better than a holder of the first socket.
      [&] { return !holders.front().has_value(); });
  const auto decided = std::find_if(holders.begin(), holders.end(), [](const auto& holder) { return holder.has_value(); });
  if (decided != holders.end()) lookup.owner = **decided;
  return lookup;
}

tl::expected<PortOwnerLookup, std::string> find_port_owner(const ProcessTable& processes, std::uint16_t port) {
  auto sockets = read_socket_tables(processes.root());
  if (!sockets) return tl::unexpected(std::move(sockets.error()));
  return find_port_owner(processes, *sockets, port);
}

}  // namespace corvane::utils::proc
