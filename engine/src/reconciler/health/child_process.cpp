#include "reconciler/health/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

extern char** environ;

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

namespace {

class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnAttributes() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // 0 or the error number of the first step that failed.
  int prepare() {
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    int failed = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                              POSIX_SPAWN_SETSIGMASK);
    if (failed == 0) failed = ::posix_spawnattr_setpgroup(&attributes_, 0);
    if (failed == 0) failed = ::posix_spawnattr_setsigdefault(&attributes_, &all);
    if (failed == 0) failed = ::posix_spawnattr_setsigmask(&attributes_, &none);
    // In its own group a reader of the terminal would be stopped rather than see end of input.
    if (failed == 0) failed = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (failed == 0) failed = ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    if (failed == 0) failed = ::posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    if (failed == 0) failed = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    return failed;
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const asio::any_io_executor& executor,
                                         const std::vector<std::string>& command) {
  if (command.empty()) return fail(CorvaneError::io(EINVAL));
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes spawn_attributes;
  if (int failed = spawn_attributes.prepare(); failed != 0) return fail(CorvaneError::io(failed));
  pid_t pid = -1;
  if (int failed = ::posix_spawnp(&pid, argv[0], spawn_attributes.actions(), spawn_attributes.attributes(),
                                  argv.data(), environ);
      failed != 0) {
    return fail(CorvaneError::io(failed));
  }
  // An unreaped child keeps its pid, so the pidfd is sure to name this child.
  // glibc 2.36 declares pidfd_open without C linkage for C++, so the system call is made directly.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd == -1) {
    const int failed = errno;
    ::kill(-pid, SIGKILL);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
    return fail(CorvaneError::io(failed));
  }
  asio::posix::stream_descriptor descriptor(executor, pidfd);
  return ChildProcess(std::make_shared<State>(pid, std::move(descriptor)));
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
