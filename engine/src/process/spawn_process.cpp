#include "process/spawn_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

extern char** environ;

namespace corvane::process {

using base::UniqueFd;

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The kernel's signal set is 64 bits wide; glibc's calls refuse or hide its internal signals (32 and
// 33), which is why the child talks to the kernel directly.
constexpr std::size_t kernel_sigset_size = 8;
constexpr int kernel_signal_count = 64;

void set_kernel_mask(std::uint64_t mask, std::uint64_t* previous) {
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, previous, kernel_sigset_size);
}

// Everything the child does between fork and exec, prepared by the parent: the child may only make
// system calls, as another thread may have held a lock (malloc's) at the fork.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  bool search_path;
  bool new_session;
  bool new_process_group;
  const char* working_directory;  // null: the engine's
  const FdMapping* mappings;
  std::size_t mapping_count;
  bool stdin_mapped;
  int first_closed;
  int error_pipe;  // close-on-exec, above first_closed
};

[[noreturn]] void report_and_exit(int error_pipe, int error) {
  while (::write(error_pipe, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  // Signals stay blocked (the parent blocked them before the fork) until every disposition is back
  // at its default: a handler of the engine must never run in the child. A zeroed kernel sigaction
  // is SIG_DFL with no flags and an empty mask, whatever the architecture's layout.
  const std::uint64_t zeroed[4] = {0, 0, 0, 0};
  for (int sig = 1; sig <= kernel_signal_count; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::syscall(SYS_rt_sigaction, sig, zeroed, nullptr, kernel_sigset_size);
  }
  if (plan.new_session) {
    if (::setsid() < 0) report_and_exit(plan.error_pipe, errno);
  } else if (plan.new_process_group) {
    if (::setpgid(0, 0) < 0) report_and_exit(plan.error_pipe, errno);
  }
  // Every source lies at or above first_closed and every target below it, so no dup2 overwrites a
  // source still to come; dup2 clears close-on-exec on its copy.
  bool target[1024] = {};
  for (std::size_t i = 0; i < plan.mapping_count; ++i) {
    const FdMapping& mapping = plan.mappings[i];
    if (::dup2(mapping.source, mapping.target) < 0) report_and_exit(plan.error_pipe, errno);
    if (mapping.target < 1024) target[mapping.target] = true;
  }
  if (!plan.stdin_mapped) {
    const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_input < 0 || ::dup2(null_input, 0) < 0) report_and_exit(plan.error_pipe, errno);
    target[0] = true;
  }
  for (int fd = 0; fd < plan.first_closed && fd < 1024; ++fd) {
    if (!target[fd]) ::close(fd);
  }
  // Everything else goes, except the error pipe, which closes itself at exec.
  if (plan.error_pipe > plan.first_closed) ::syscall(SYS_close_range, plan.first_closed, plan.error_pipe - 1, 0);
  ::syscall(SYS_close_range, plan.error_pipe + 1, ~0U, 0);
  if (plan.working_directory && ::chdir(plan.working_directory) != 0) report_and_exit(plan.error_pipe, errno);
  set_kernel_mask(0, nullptr);
  if (plan.search_path) {
    ::execvpe(plan.program, plan.argv, plan.envp);
  } else {
    ::execve(plan.program, plan.argv, plan.envp);
  }
  report_and_exit(plan.error_pipe, errno);
}

// The child's pid once it has exec'd, or the reason it could not (the child reaped then).
Result<pid_t> fork_and_exec(ChildPlan plan) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return fail(CorvaneError::io(errno));
  UniqueFd read_end(pipe_ends[0]);
  UniqueFd write_end(pipe_ends[1]);
  if (write_end.get() < plan.first_closed) {
    UniqueFd lifted(::fcntl(write_end.get(), F_DUPFD_CLOEXEC, plan.first_closed));
    if (!lifted) return fail(CorvaneError::io(errno));
    write_end = std::move(lifted);
  }
  plan.error_pipe = write_end.get();

  std::uint64_t previous = 0;
  set_kernel_mask(~std::uint64_t{0}, &previous);
  // _Fork, not fork: no atfork handler runs, and the child makes system calls only.
  const pid_t pid = ::_Fork();
  if (pid == 0) run_child(plan);
  const int fork_error = errno;
  set_kernel_mask(previous, nullptr);
  if (pid < 0) return fail(CorvaneError::io(fork_error));

  write_end.reset();
  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(read_end.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return pid;  // the pipe closed at exec
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return fail(CorvaneError::io(got == sizeof child_error ? child_error : EIO));
}

}  // namespace

std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (overrides.find(std::string(name)) != overrides.end()) continue;
    entries.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

Result<SpawnedProcess> spawn_process(const SpawnRequest& request) {
  const std::string program = request.program.string();
  bool nul = has_nul(program);
  for (const std::string& argument : request.arguments) nul = nul || has_nul(argument);
  for (const std::string& entry : request.environment) nul = nul || has_nul(entry);
  if (request.working_directory) nul = nul || has_nul(request.working_directory->string());
  if (nul) return fail(CorvaneError::io_other("argument or environment entry contains a NUL character"));

  int first_closed = 1;  // standard input always exists
  for (const FdMapping& mapping : request.descriptors) first_closed = std::max(first_closed, mapping.target + 1);

  // A source below first_closed could be overwritten by another mapping's dup2 before its own
  // turn, so such sources are lifted above the child's range first.
  std::vector<UniqueFd> lifted;
  std::vector<FdMapping> mappings = request.descriptors;
  for (FdMapping& mapping : mappings) {
    if (mapping.source >= first_closed) continue;
    UniqueFd copy(::fcntl(mapping.source, F_DUPFD_CLOEXEC, first_closed));
    if (!copy) return fail(CorvaneError::io(errno));
    mapping.source = copy.get();
    lifted.push_back(std::move(copy));
  }
  const bool stdin_mapped = std::any_of(mappings.begin(), mappings.end(), [](const FdMapping& m) { return m.target == 0; });

  std::vector<char*> argv;
  for (const std::string& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const std::string working_directory = request.working_directory ? request.working_directory->string() : std::string();

  Result<pid_t> pid = fork_and_exec(ChildPlan{
      .program = program.c_str(),
      .argv = argv.data(),
      .envp = envp.data(),
      .search_path = request.search_path,
      .new_session = request.new_session,
      .new_process_group = request.new_process_group,
      .working_directory = request.working_directory ? working_directory.c_str() : nullptr,
      .mappings = mappings.data(),
      .mapping_count = mappings.size(),
      .stdin_mapped = stdin_mapped,
      .first_closed = first_closed,
      .error_pipe = -1,
  });
  if (!pid) return fail(std::move(pid.error()));
  // No one else reaps this child, so its pid stays ours (at worst a zombie) until we wait for it.
  UniqueFd pidfd(open_pidfd(*pid));
  if (!pidfd) {
    const int error = errno;
    ::kill(request.new_process_group || request.new_session ? -*pid : *pid, SIGKILL);
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(CorvaneError::io(error));
  }
  return SpawnedProcess{*pid, std::move(pidfd)};
}

}  // namespace corvane::process
