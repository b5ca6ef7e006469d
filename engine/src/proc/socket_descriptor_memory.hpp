#pragma once
// Where each process held a port's deciding socket when it was last asked: the descriptor whose
// link the next look reads first. While the socket stays there, that one link answers in place of
// reading every descriptor of the process; a link that names anything else only sends the look
// back to all of them, so the memory never changes an answer.
//
// With it goes each such process's descriptor folder, held open, so that the link is read within
// it rather than through the whole /proc path. An open folder stays that of the process it was
// opened for: once that process ends, its links cannot be read, also when the pid is reused.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "base/unique_fd.hpp"

namespace corvane::proc {

class SocketDescriptorMemory {
 public:
  // The descriptor at which `pid` held its socket on `port`, if remembered.
  std::optional<int> descriptor(pid_t pid, std::uint16_t port) const;
  void remember(pid_t pid, std::uint16_t port, int descriptor);
  std::size_t size() const { return descriptors_.size(); }

  // The process's open descriptor folder, if one is kept; shared by the copies of a memory.
  std::shared_ptr<const base::UniqueFd> folder(pid_t pid) const;
  void keep_folder(pid_t pid, std::shared_ptr<const base::UniqueFd> folder);

 private:
  std::map<std::pair<pid_t, std::uint16_t>, int> descriptors_;
  std::map<pid_t, std::shared_ptr<const base::UniqueFd>> folders_;
};

}  // namespace corvane::proc
