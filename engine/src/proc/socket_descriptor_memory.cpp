/*
 * Keeps two maps, descriptors by pid and port and open folders by pid, which are filled and looked
 * up independently of one another.
 */
#include "proc/socket_descriptor_memory.hpp"

namespace corvane::proc {

std::optional<int> SocketDescriptorMemory::descriptor(pid_t pid, std::uint16_t port) const {
  const auto found = descriptors_.find({pid, port});
  if (found == descriptors_.end()) return std::nullopt;
  return found->second;
}

void SocketDescriptorMemory::remember(pid_t pid, std::uint16_t port, int descriptor) {
  descriptors_.insert_or_assign({pid, port}, descriptor);
}

std::shared_ptr<const base::UniqueFd> SocketDescriptorMemory::folder(pid_t pid) const {
  const auto found = folders_.find(pid);
  return found == folders_.end() ? nullptr : found->second;
}

// A null folder is ignored, so a failed open does not displace a folder kept earlier for the pid.
void SocketDescriptorMemory::keep_folder(pid_t pid, std::shared_ptr<const base::UniqueFd> folder) {
  if (folder) folders_.insert_or_assign(pid, std::move(folder));
}

}  // namespace corvane::proc
