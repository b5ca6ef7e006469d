/*
 * Answers questions about ports and processes from one look at the machine. What is needed is read
 * at the first question and then kept, failures included, so later answers agree with earlier ones
 * and cost no second read. Port questions try the list of listening sockets first and fall back to
 * the full socket tables; the holder is then found by a scan of the processes' descriptors or, for
 * given candidates, through holds. The public calls take mutex_, while helpers such as
 * read_sockets and holds take no lock and count on the caller having it.
 */
#include "proc/system_snapshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>

#include "proc/listening_sockets.hpp"
#include "proc/proc_files.hpp"

namespace corvane::proc {

using base::UtcTime;

namespace {

// An empty source makes first_ipv4_listener answer null, so port questions go to the tree's own
// socket tables.
ListenerSource listeners_of(const ProcessTable& table) {
  // A fixture's tree has no kernel behind it.
  if (table.root() != "/proc") return {};
  return [] { return read_listening_tcp_sockets(); };
}

bool is_ipv4_listener_on(const SocketEntry& socket, std::uint16_t port) {
  return socket.protocol == SocketProtocol::Tcp && socket.family == AddressFamily::V4 && socket.state == tcp_listen &&
         socket.local_port == port && socket.inode != 0;
}

}  // namespace

// listeners_of is given the member, since the parameter has been moved from by then. This needs
// table_ to be declared before listener_source_, as members are initialised in declaration order.
SystemSnapshot::SystemSnapshot(ProcessTable table) : table_(std::move(table)), listener_source_(listeners_of(table_)) {}

SystemSnapshot::SystemSnapshot(ProcessTable table, ListenerSource listeners)
    : table_(std::move(table)), listener_source_(std::move(listeners)) {}

// Null means that the socket tables must decide, not that the port is free. Once those tables are
// read this list is no longer consulted. The pointer leads into listeners_, which is filled once
// and then left alone.
const SocketEntry* SystemSnapshot::first_ipv4_listener(std::uint16_t port) {
  if (sockets_ || !listener_source_) return nullptr;
  if (!listeners_) {
    ++reads_.listener_lists;
    listeners_.emplace(listener_source_());
  }
  if (!*listeners_) return nullptr;
  for (const SocketEntry& socket : **listeners_) {
    if (is_ipv4_listener_on(socket, port)) return &socket;
  }
  return nullptr;
}

// Needs listeners_ to be filled with a successful list, which a non-null first_ipv4_listener
// guarantees. The descriptor scan covers all listed sockets at once, so questions about further
// ports reuse it.
void SystemSnapshot::scan_listener_holders() {
  if (listener_holders_) return;
  ++reads_.descriptor_scans;
  std::unordered_set<std::uint64_t> listed;
  for (const SocketEntry& socket : **listeners_) {
    if (socket.inode != 0) listed.insert(socket.inode);
  }
  auto& holders = listener_holders_.emplace();
  for_each_socket_descriptor(table_, [&](pid_t pid, std::uint64_t inode) {
    // emplace leaves an existing entry alone, so the first process seen with a socket stays its
    // holder.
    if (listed.count(inode) != 0) holders.emplace(inode, pid);
  });
}

SystemSnapshot::Reads SystemSnapshot::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

// An error is stored like a result, so a failed read is not tried again within this snapshot.
void SystemSnapshot::read_sockets() {
  if (sockets_) return;
  ++reads_.socket_tables;
  sockets_.emplace(read_socket_tables(table_.root()));
}

// Call it after read_sockets has succeeded: the tables are dereferenced without a check. It
// settles the owners of all ports in one pass.
void SystemSnapshot::scan_holders() {
  if (owners_) return;
  ++reads_.descriptor_scans;
  const std::vector<SocketEntry>& sockets = **sockets_;
  std::unordered_set<std::uint64_t> listed;
  for (const SocketEntry& socket : sockets) {
    if (socket.inode != 0) listed.insert(socket.inode);
  }
  std::unordered_map<std::uint64_t, pid_t> first_holder;
  // Ascending pids: the first process seen with a socket is its first holder.
  for_each_socket_descriptor(table_, [&](pid_t pid, std::uint64_t inode) {
    if (listed.count(inode) != 0) first_holder.emplace(inode, pid);
  });
  auto& owners = owners_.emplace();
  for (const SocketEntry& socket : sockets) {
    if (socket.inode == 0) continue;
    // If port 8080 has a socket with inode 11 that nobody holds and then one with inode 12 held by
    // pid 300, the first adds nothing and the second makes 300 the owner.
    const auto holder = first_holder.find(socket.inode);
    // The tables' order decides between the sockets on one port: the first with a holder wins.
    if (holder != first_holder.end()) owners.emplace(socket.local_port, holder->second);
  }
}

void SystemSnapshot::list_processes() {
  if (children_) return;
  ++reads_.process_lists;
  auto& children = children_.emplace();
  // One pass over the table groups the pids by parent, and since list() is ascending, so are the
  // children of each parent.
  for (const ProcessStat& process : table_.list()) children[process.ppid].push_back(process.pid);
}

tl::expected<std::optional<pid_t>, std::string> SystemSnapshot::port_owner(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  if (first_ipv4_listener(port)) {
    scan_listener_holders();
    for (const SocketEntry& socket : **listeners_) {
      // Goes through the port's listeners in list order, as the first of them may have no visible
      // holder while a later one has.
      if (!is_ipv4_listener_on(socket, port)) continue;
      if (const auto holder = listener_holders_->find(socket.inode); holder != listener_holders_->end()) {
        return std::optional<pid_t>(holder->second);
      }
    }
    // No process holds them: the port's later sockets decide.
  }
  read_sockets();
  if (!*sockets_) return tl::unexpected(sockets_->error());
  // A port without a socket that a process could hold needs no look at the descriptors.
  if (!first_held_socket(**sockets_, port)) return std::optional<pid_t>{};
  scan_holders();
  const auto owner = owners_->find(port);
  if (owner == owners_->end()) return std::optional<pid_t>{};
  return std::optional<pid_t>(owner->second);
}

tl::expected<std::optional<pid_t>, std::string> SystemSnapshot::port_holder_among(std::uint16_t port,
                                                                                  std::span<const pid_t> candidates) {
  std::lock_guard lock(mutex_);
  // Only the port's first socket a process could hold decides, as in find_port_holder_among.
  const SocketEntry* deciding = first_ipv4_listener(port);
  if (!deciding) {
    read_sockets();
    if (!*sockets_) return tl::unexpected(sockets_->error());
    deciding = first_held_socket(**sockets_, port);
  }
  if (!deciding) return std::optional<pid_t>{};
  // The order of the candidates matters: when several share the deciding socket, as after a fork,
  // the first in the span is returned.
  for (const pid_t pid : candidates) {
    if (holds(pid, port, deciding->inode)) return std::optional<pid_t>(pid);
  }
  return std::optional<pid_t>{};
}

// Tries the one remembered link before the costly reading of all descriptors. A match proves that
// the process holds the socket; a mismatch proves nothing, as the socket may have moved to another
// descriptor, so the full reading follows.
bool SystemSnapshot::holds(pid_t pid, std::uint16_t port, std::uint64_t inode) {
  auto known = candidate_sockets_.find(pid);
  // Once all of its descriptors are read they answer, for this look, every question about it.
  if (known == candidate_sockets_.end()) {
    if (const std::optional<int> descriptor = recalled_.descriptor(pid, port)) {
      auto link = remembered_links_.find({pid, *descriptor});
      const std::shared_ptr<const base::UniqueFd> folder = descriptor_folder(pid);
      // Links are kept by pid and descriptor, so two ports remembered at the same descriptor cost
      // one read.
      if (link == remembered_links_.end()) {
        ++reads_.remembered_link_reads;
        const std::optional<std::uint64_t> named =
            folder ? socket_inode_in(folder->get(), *descriptor) : socket_inode_at(table_, pid, *descriptor);
        link = remembered_links_.emplace(std::pair(pid, *descriptor), named).first;
      }
      // An unreadable link is an absent value, which equals no inode, so it leads to the full
      // reading as well.
      if (link->second == inode) {
        found_.remember(pid, port, *descriptor);
        found_.keep_folder(pid, folder);
        return true;
      }
    }
    ++reads_.candidate_descriptor_reads;
    known = candidate_sockets_.emplace(pid, socket_descriptors_of(table_, pid)).first;
  }
  const auto& sockets = known->second;
  // The descriptors could not be read, which counts as not holding the socket.
  if (!sockets) return false;
  const auto socket = std::find_if(sockets->begin(), sockets->end(),
                                   [inode](const SocketDescriptor& held) { return held.inode == inode; });
  if (socket == sockets->end()) return false;
  // A negative descriptor is no number to look under next time, so the socket still counts as held
  // but is not remembered.
  if (socket->descriptor >= 0) found_.remember(pid, port, socket->descriptor);
  return true;
}

std::shared_ptr<const base::UniqueFd> SystemSnapshot::descriptor_folder(pid_t pid) {
  // try_emplace puts a null entry in place first, so a folder that fails to open is not tried
  // again for this pid. A folder recalled from an earlier look is preferred to opening a new one.
  auto [held, first_ask] = folders_.try_emplace(pid);
  if (!first_ask) return held->second;
  held->second = recalled_.folder(pid);
  if (!held->second) {
    const std::string path = (table_.root() / std::to_string(pid) / "fd").string();
    if (auto opened = open_folder(AT_FDCWD, path.c_str())) {
      held->second = std::make_shared<const base::UniqueFd>(std::move(*opened));
    }
  }
  return held->second;
}

// Has to come before port_holder_among to be of use, since holds consults recalled_ and keeps what
// it reads.
void SystemSnapshot::recall_descriptors(SocketDescriptorMemory earlier) {
  std::lock_guard lock(mutex_);
  recalled_ = std::move(earlier);
}

// Holds what this look confirmed and not what was recalled, so entries for processes or ports that
// no longer match drop out when it is handed to the next snapshot.
SocketDescriptorMemory SystemSnapshot::found_descriptors() const {
  std::lock_guard lock(mutex_);
  return found_;
}

std::vector<pid_t> SystemSnapshot::children_of(pid_t parent) {
  std::lock_guard lock(mutex_);
  list_processes();
  const auto found = children_->find(parent);
  return found == children_->end() ? std::vector<pid_t>{} : found->second;
}

std::optional<ProcessStat> SystemSnapshot::stat(pid_t pid) {
  std::lock_guard lock(mutex_);
  const auto known = stats_.find(pid);
  if (known != stats_.end()) return known->second;
  ++reads_.process_stats;
  // An absent stat is stored too, so a process found gone stays gone for this snapshot.
  return stats_.emplace(pid, table_.stat(pid)).first->second;
}

tl::expected<UtcTime, std::string> SystemSnapshot::boot_time() {
  std::lock_guard lock(mutex_);
  if (!boot_time_) {
    ++reads_.boot_times;
    boot_time_.emplace(table_.boot_time());
  }
  return *boot_time_;
}

bool SystemSnapshot::is_engine_process(pid_t pid) {
  std::lock_guard lock(mutex_);
  if (!engine_) engine_ = EngineIds{::getpid(), ::getpgrp()};
  // The group id is also the pid of the process that leads the group, so that leader counts as the
  // engine's even when it is another process.
  return pid == engine_->process || pid == engine_->group;
}

}  // namespace corvane::proc
