#pragma once
// A command run from an argument list (no shell) in a process group of its own, with its output
// discarded. It is reaped only through its own pidfd, so the exit status of another child of the
// engine is never taken. Dropping one that still runs kills its group and reaps it on the io_context
// without holding up the caller.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"

namespace corvane::reconciler::health {

class ChildProcess {
 public:
  // The program is looked up along PATH when it has no slash. The child gets /dev/null as its
  // standard streams, no other descriptor, default signal dispositions and an empty signal mask.
  // Fails with the Io kind carrying the system's error (a missing program included).
  static Result<ChildProcess> spawn(const boost::asio::any_io_executor& executor,
                                    const std::vector<std::string>& command);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  pid_t pid() const;

  // Waits for the process to end, reaps it and returns its exit status (0..255), or -1 when a
  // signal ended it. A cancelled wait throws operation_aborted and leaves the process as it was.
  boost::asio::awaitable<Result<int>> wait();

  // SIGKILL to the whole process group, unless the process is already reaped.
  void kill_group() noexcept;

 private:
  struct State;
  explicit ChildProcess(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace corvane::reconciler::health
