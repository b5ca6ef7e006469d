#pragma once
// Tells when an adopted instance's process ends: the engine is not its parent, so no waiter
// reaps it; a pidfd turns readable when it ends. One watch per process, dropped when it fires.
// Safe from any thread.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>

namespace corvane::reconciler::reconciler {

class ExitWatch {
 public:
  ExitWatch(boost::asio::any_io_executor executor, std::function<void()> on_exit)
      : state_(std::make_shared<State>(std::move(executor), std::move(on_exit))) {}

  // Starts watching `pid` unless it is watched already. A process that cannot be opened (it has
  // ended meanwhile) is left to the next cycle's discovery.
  void watch(pid_t pid) const {
    std::lock_guard lock(state_->mutex);
    if (state_->watched.contains(pid)) return;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return;
    auto descriptor =
        std::make_shared<boost::asio::posix::stream_descriptor>(boost::asio::make_strand(state_->executor), fd);
    state_->watched.emplace(pid, descriptor);
    descriptor->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                           [weak = std::weak_ptr<State>(state_), pid, descriptor](const boost::system::error_code& error) {
                             if (error) return;
                             const std::shared_ptr<State> state = weak.lock();
                             if (!state) return;
                             {
                               std::lock_guard lock(state->mutex);
                               state->watched.erase(pid);
                             }
                             state->on_exit();
                           });
  }

  std::size_t watched() const {
    std::lock_guard lock(state_->mutex);
    return state_->watched.size();
  }

 private:
  struct State {
    State(boost::asio::any_io_executor executor_, std::function<void()> on_exit_)
        : executor(std::move(executor_)), on_exit(std::move(on_exit_)) {}
    std::mutex mutex;
    boost::asio::any_io_executor executor;
    std::function<void()> on_exit;
    std::map<pid_t, std::shared_ptr<boost::asio::posix::stream_descriptor>> watched;
  };
  std::shared_ptr<State> state_;
};

}  // namespace corvane::reconciler::reconciler
