#include "process/spawn_process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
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

// Everything the child does between the clone and exec, prepared by the parent: the child may only
// make system calls, as it shares the engine's memory with threads that hold locks (malloc's).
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

// The child shares the engine's memory until it execs (a vfork), while the engine's other threads
// run on: it makes raw system calls only, with no sanitizer instrumentation, and touches nothing
// but its own stack and the plan.
[[noreturn, gnu::no_sanitize("address", "undefined")]] void report_and_exit(int error_pipe, int error) {
  while (::syscall(SYS_write, error_pipe, &error, sizeof error) < 0 && errno == EINTR) {
  }
  for (;;) ::syscall(SYS_exit, 127);
}

[[gnu::no_sanitize("address", "undefined")]] int run_child(void* argument) {
  const ChildPlan& plan = *static_cast<const ChildPlan*>(argument);
  // Signals stay blocked (the parent blocked them before the clone) until every disposition is back
  // at its default: a handler of the engine must never run in the child. A zeroed kernel sigaction
  // is SIG_DFL with no flags and an empty mask, whatever the architecture's layout. The child has
  // its own copy of the dispositions (no CLONE_SIGHAND), so the engine's stay as they are.
  const std::uint64_t zeroed[4] = {0, 0, 0, 0};
  for (int sig = 1; sig <= kernel_signal_count; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::syscall(SYS_rt_sigaction, sig, zeroed, nullptr, kernel_sigset_size);
  }
  if (plan.new_session) {
    if (::syscall(SYS_setsid) < 0) report_and_exit(plan.error_pipe, errno);
  } else if (plan.new_process_group) {
    if (::syscall(SYS_setpgid, 0, 0) < 0) report_and_exit(plan.error_pipe, errno);
  }
  // Every source lies at or above first_closed and every target below it, so no dup3 overwrites a
  // source still to come (nor meets its own target); the copy is not close-on-exec.
  bool target[1024];
  for (bool& each : target) each = false;
  for (std::size_t i = 0; i < plan.mapping_count; ++i) {
    const FdMapping& mapping = plan.mappings[i];
    if (::syscall(SYS_dup3, mapping.source, mapping.target, 0) < 0) report_and_exit(plan.error_pipe, errno);
    if (mapping.target < 1024) target[mapping.target] = true;
  }
  if (!plan.stdin_mapped) {
    const long null_input = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY, 0);
    if (null_input < 0) report_and_exit(plan.error_pipe, errno);
    if (null_input != 0) {
      if (::syscall(SYS_dup3, null_input, 0, 0) < 0) report_and_exit(plan.error_pipe, errno);
      ::syscall(SYS_close, null_input);
    }
    target[0] = true;
  }
  for (int fd = 0; fd < plan.first_closed && fd < 1024; ++fd) {
    if (!target[fd]) ::syscall(SYS_close, fd);
  }
  // Everything else goes, except the error pipe, which closes itself at exec.
  if (plan.error_pipe > plan.first_closed) ::syscall(SYS_close_range, plan.first_closed, plan.error_pipe - 1, 0);
  ::syscall(SYS_close_range, plan.error_pipe + 1, ~0U, 0);
  if (plan.working_directory && ::syscall(SYS_chdir, plan.working_directory) != 0) {
    report_and_exit(plan.error_pipe, errno);
  }
  const std::uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kernel_sigset_size);
  if (plan.search_path) {
    // glibc's PATH search works on the stack, without the allocator.
    ::execvpe(plan.program, plan.argv, plan.envp);
  } else {
    ::syscall(SYS_execve, plan.program, plan.argv, plan.envp);
  }
  report_and_exit(plan.error_pipe, errno);
}

// The child's stack while it shares the engine's memory.
class ChildStack {
 public:
  static constexpr std::size_t size = 256 * 1024;
  ChildStack() : base_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  ~ChildStack() {
    if (base_ != MAP_FAILED) ::munmap(base_, size);
  }
  bool valid() const { return base_ != MAP_FAILED; }
  // Stacks grow down.
  void* top() const { return static_cast<char*>(base_) + size; }

 private:
  void* base_;
};

// The child's pid once it has exec'd, or the reason it could not (the child reaped then).
// A vfork, not a fork: the engine's page tables are not copied, which made each spawn cost tens
// of milliseconds and serialised every spawn of the engine behind the copies.
Result<pid_t> clone_and_exec(ChildPlan plan) {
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
  ChildStack stack;
  if (!stack.valid()) return fail(CorvaneError::io(errno));

  std::uint64_t previous = 0;
  set_kernel_mask(~std::uint64_t{0}, &previous);
  // This thread waits until the child has exec'd or exited; the others run on.
  const pid_t pid = ::clone(run_child, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  set_kernel_mask(previous, nullptr);
  if (pid < 0) return fail(CorvaneError::io(clone_error));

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

  Result<pid_t> pid = clone_and_exec(ChildPlan{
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
