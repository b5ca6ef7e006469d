#include "reconciler/health/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "process/spawn_process.hpp"
#include "base/unique_fd.hpp"

namespace corvane::reconciler::health {

namespace asio = boost::asio;

struct ChildProcess::State {
  State(pid_t child, asio::posix::stream_descriptor descriptor) : pid(child), pidfd(std::move(descriptor)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Reached with the process still unreaped only when the io_context drops the background reaper.
  ~State() {
    if (!reaped) {
      kill_group();
      try_reap();
    }
  }

  void kill_group() noexcept {
    // The group id is the leader's pid, which cannot be reused while the leader is unreaped.
    if (!reaped) ::kill(-pid, SIGKILL);
  }

  // The exit status once the process has ended and is reaped; none while it runs; an error when
  // the pidfd cannot be waited on.
  Result<std::optional<int>> try_reap() noexcept {
    if (reaped) return exit_code;
    for (;;) {
      siginfo_t info{};
      if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.native_handle()), &info,
                   WEXITED | WNOHANG) == -1) {
        if (errno == EINTR) continue;
        return fail(CorvaneError::io(errno));
      }
      if (info.si_pid == 0) return std::optional<int>();
      reaped = true;
      exit_code = info.si_code == CLD_EXITED ? info.si_status : -1;
      return exit_code;
    }
  }

  // Keeps the state alive until the process has ended, then reaps it.
  struct Reaper {
    std::shared_ptr<State> state;

    void operator()(const boost::system::error_code& error) {
      auto reaped = state->try_reap();
      if (!reaped || reaped->has_value() || error) return;
      auto& descriptor = state->pidfd;
      descriptor.async_wait(asio::posix::descriptor_base::wait_read, Reaper{std::move(state)});
    }
  };

  pid_t pid;
  asio::posix::stream_descriptor pidfd;
  bool reaped = false;
  std::optional<int> exit_code;
};

Result<ChildProcess> ChildProcess::spawn(const asio::any_io_executor& executor,
                                         const std::vector<std::string>& command) {
  if (command.empty()) return fail(CorvaneError::io(EINVAL));
  base::UniqueFd discard(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!discard) return fail(CorvaneError::io(errno));
  const process::SpawnRequest request{
      .program = command.front(),
      .search_path = true,
      .arguments = command,
      .environment = process::environment_with({}),
      .descriptors = {{discard.get(), 1}, {discard.get(), 2}},
      // A timed-out check kills the whole group, so what the command started goes with it.
      .new_process_group = true,
  };
  Result<process::SpawnedProcess> spawned = process::spawn_process(request);
  if (!spawned) return fail(std::move(spawned.error()));
  asio::posix::stream_descriptor descriptor(executor, spawned->pidfd.release());
  return ChildProcess(std::make_shared<State>(spawned->pid, std::move(descriptor)));
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
  if (!state_ || state_->reaped) return;
  state_->kill_group();
  auto reaped = state_->try_reap();
  if (!reaped || reaped->has_value()) return;
  // A killed process ends at once unless it sits in an uninterruptible wait; nobody waits for it.
  auto& descriptor = state_->pidfd;
  descriptor.async_wait(asio::posix::descriptor_base::wait_read, State::Reaper{std::move(state_)});
}

pid_t ChildProcess::pid() const { return state_->pid; }

void ChildProcess::kill_group() noexcept { state_->kill_group(); }

asio::awaitable<Result<int>> ChildProcess::wait() {
  for (;;) {
    Result<std::optional<int>> reaped = state_->try_reap();
    if (!reaped) co_return fail(std::move(reaped.error()));
    if (reaped->has_value()) co_return **reaped;
    co_await state_->pidfd.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
  }
}

}  // namespace corvane::reconciler::health
