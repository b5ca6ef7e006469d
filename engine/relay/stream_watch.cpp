/*
 * Blocks until one of up to two descriptors is ready, through epoll, or through poll when no epoll
 * instance is held. Both paths share fds_, where a stream's slot turns to -1 once it is dropped.
 * Check watching_any before wait: neither wait has a timeout, so an empty set would block.
 */
#include "stream_watch.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace corvane::relay {

StreamWatch::StreamWatch(std::array<int, max_streams> fds, Mechanism preferred) : fds_(fds) {
  if (preferred != Mechanism::Epoll) return;
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  for (std::size_t stream = 0; stream < fds_.size() && epoll_ >= 0; ++stream) {
    if (fds_[stream] < 0) continue;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = stream;
    // One refused descriptor gives up the whole instance, so no stream goes unwatched; the -1 also
    // ends the loop.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fds_[stream], &event) != 0) {
      ::close(epoll_);
      epoll_ = -1;
    }
  }
}

StreamWatch::~StreamWatch() {
  if (epoll_ >= 0) ::close(epoll_);
}

StreamWatch::Ready StreamWatch::wait() {
  Ready ready{};
  if (epoll_ >= 0) {
    std::array<epoll_event, max_streams> events{};
    const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
    // A failed wait returns -1, which skips the loop and leaves every flag false.
    for (int index = 0; index < count; ++index) ready[events[static_cast<std::size_t>(index)].data.u64] = true;
    return ready;
  }
  std::array<pollfd, max_streams> watched{};
  for (std::size_t stream = 0; stream < fds_.size(); ++stream) watched[stream] = pollfd{fds_[stream], POLLIN, 0};
  // poll passes over negative descriptors.
  if (::poll(watched.data(), watched.size(), -1) < 0) return ready;
  // Any event counts: a closed pipe may report POLLHUP without POLLIN.
  for (std::size_t stream = 0; stream < fds_.size(); ++stream) ready[stream] = watched[stream].revents != 0;
  return ready;
}

void StreamWatch::stop_watching(std::size_t stream) {
  if (fds_[stream] < 0) return;
  // Needs the descriptor, so it precedes the -1; an ended pipe left registered would wake each
  // wait immediately.
  if (epoll_ >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fds_[stream], nullptr);
  fds_[stream] = -1;
}

bool StreamWatch::watching_any() const {
  for (const int fd : fds_) {
    if (fd >= 0) return true;
  }
  return false;
}

}  // namespace corvane::relay
