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

}  // namespace corvane::proc
