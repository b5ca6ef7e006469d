#pragma once
// Where each process held a port's deciding socket when it was last asked: the descriptor whose
// link the next look reads first. While the socket stays there, that one link answers in place of
// reading every descriptor of the process; a link that names anything else only sends the look
// back to all of them, so the memory never changes an answer.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace corvane::proc {

class SocketDescriptorMemory {
 public:
  // The descriptor at which `pid` held its socket on `port`, if remembered.
  std::optional<int> descriptor(pid_t pid, std::uint16_t port) const;
  void remember(pid_t pid, std::uint16_t port, int descriptor);
  std::size_t size() const { return descriptors_.size(); }

 private:
  std::map<std::pair<pid_t, std::uint16_t>, int> descriptors_;
};

}  // namespace corvane::proc
