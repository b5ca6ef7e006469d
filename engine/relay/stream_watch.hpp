#pragma once
// Waits until a relay's streams have something to read or have ended. An epoll instance, set up
// once, costs less per wake-up than poll, which joins and leaves each pipe's wait queue every time:
// at a line a second from each of fifty children, the wait is a good part of what relays cost.
// Without an epoll instance (no descriptor or memory for one at the start) it waits with poll, so
// that the streams are read all the same.

#include <array>
#include <cstddef>

namespace corvane::relay {

class StreamWatch {
 public:
  static constexpr std::size_t max_streams = 2;
  enum class Mechanism { Epoll, Poll };
  // Per stream, whether it can be read (or has ended).
  using Ready = std::array<bool, max_streams>;

  // `fds` holds -1 for a stream that is not watched.
  explicit StreamWatch(std::array<int, max_streams> fds, Mechanism preferred = Mechanism::Epoll);
  StreamWatch(const StreamWatch&) = delete;
  StreamWatch& operator=(const StreamWatch&) = delete;
  ~StreamWatch();

  // Blocks until a watched stream is ready; an interrupted wait answers none.
  Ready wait();
  void stop_watching(std::size_t stream);
  bool watching_any() const;
  Mechanism mechanism() const { return epoll_ < 0 ? Mechanism::Poll : Mechanism::Epoll; }

 private:
  std::array<int, max_streams> fds_;
  int epoll_ = -1;
};

}  // namespace corvane::relay
