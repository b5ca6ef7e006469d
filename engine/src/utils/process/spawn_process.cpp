/*
 * Starts a child with posix_spawn or posix_spawnp, giving it the descriptors, environment,
 * directory and session or group that the request names, and returns its pid with a pidfd. The
 * steps depend on their order: strings are checked for NULs, descriptor sources are moved out of
 * the child's range, and the file actions are then queued, because the child carries them out in
 * the order they were added. Once the child exists, a failure to get its pidfd ends with the child
 * killed and reaped.
 */
#include "utils/process/spawn_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

extern char** environ;

namespace corvane::utils::process {

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Owns the spawn attributes and file actions, which must be destroyed once initialised.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return attr_ok_ && actions_ok_; }
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  // Tracked separately so that the destructor touches just the object whose init succeeded when
  // the other one failed.
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without '=' is taken whole as its name, since substr accepts npos as a length. With
    // an override PATH=/x, an inherited PATH=/bin is dropped here and PATH=/x is appended after
    // the loop, so the child does not see two values for it.
    const std::string_view name = text.substr(0, text.find('='));
    if (overrides.find(std::string(name)) != overrides.end()) continue;
    entries.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

Result<SpawnedProcess> spawn_process(const SpawnRequest& request) {
  const std::string program = request.program.string();
  // The strings are handed over as C strings, which end at the first NUL, so the child would
  // silently get a shortened value.
  bool nul = has_nul(program);
  for (const std::string& argument : request.arguments) nul = nul || has_nul(argument);
  for (const std::string& entry : request.environment) nul = nul || has_nul(entry);
  if (request.working_directory) nul = nul || has_nul(request.working_directory->string());
  if (nul) return fail(CorvaneError::io_other("argument or environment entry contains a NUL character"));

  int first_closed = 1;  // standard input always exists
  // One past the highest target: mappings to 1 and 5 give 6, so the child may hold 0 to 5 and
  // loses everything from 6 up.
  for (const FdMapping& mapping : request.descriptors) first_closed = std::max(first_closed, mapping.target + 1);

  // A source below first_closed could be overwritten by another mapping's dup2 before its own
  // turn, so such sources are lifted above the child's range first.
  std::vector<UniqueFd> lifted;
  std::vector<FdMapping> mappings = request.descriptors;
  for (FdMapping& mapping : mappings) {
    if (mapping.source >= first_closed) continue;
    // Swapping 3 and 4 shows the need: first_closed is 5, so both sources become copies numbered 5
    // or higher and neither dup2 destroys the other's source.
    UniqueFd copy(::fcntl(mapping.source, F_DUPFD_CLOEXEC, first_closed));
    if (!copy) return fail(CorvaneError::io(errno));
    mapping.source = copy.get();
    // The mapping keeps just the number, so the copy has to stay open in this vector until the
    // spawn call is over.
    lifted.push_back(std::move(copy));
  }

  SpawnSetup setup;
  if (!setup.ok()) return fail(CorvaneError::io(ENOMEM));
  // Ignored signals and the blocked mask survive exec, so both are reset rather than passed on
  // from this process.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // A session takes precedence because setsid already makes the child a group leader, and a
  // session leader may not call setpgid.
  if (request.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (request.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(setup.attr(), 0);
  }
  sigset_t every_signal;
  sigset_t no_signal;
  ::sigfillset(&every_signal);
  ::sigemptyset(&no_signal);
  ::posix_spawnattr_setsigdefault(setup.attr(), &every_signal);
  ::posix_spawnattr_setsigmask(setup.attr(), &no_signal);
  ::posix_spawnattr_setflags(setup.attr(), flags);

  posix_spawn_file_actions_t* actions = setup.actions();
  const bool stdin_mapped = std::any_of(mappings.begin(), mappings.end(), [](const FdMapping& m) { return m.target == 0; });
  std::set<int> targets;
  for (const FdMapping& mapping : mappings) {
    targets.insert(mapping.target);
    // dup2 onto itself would leave close-on-exec set; the action clears it then, as POSIX asks.
    if (int error = ::posix_spawn_file_actions_adddup2(actions, mapping.source, mapping.target); error != 0) {
      return fail(CorvaneError::io(error));
    }
  }
  if (!stdin_mapped) {
    if (int error = ::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0); error != 0) {
      return fail(CorvaneError::io(error));
    }
    targets.insert(0);
  }
  // The closefrom action starts at first_closed, so gaps below it are closed one by one. With
  // targets 1 and 5, descriptor 0 is /dev/null and 2, 3 and 4 are closed here.
  for (int fd = 0; fd < first_closed; ++fd) {
    if (targets.count(fd) == 0) ::posix_spawn_file_actions_addclose(actions, fd);
  }
  if (int error = ::posix_spawn_file_actions_addclosefrom_np(actions, first_closed); error != 0) {
    return fail(CorvaneError::io(error));
  }
  std::string working_directory;
  // The child changes directory before it executes the program, so a relative program path is
  // resolved from the new directory.
  if (request.working_directory) {
    working_directory = request.working_directory->string();
    if (int error = ::posix_spawn_file_actions_addchdir_np(actions, working_directory.c_str()); error != 0) {
      return fail(CorvaneError::io(error));
    }
  }

  // These arrays borrow the request's strings and must not outlive them; the closing null pointer
  // marks the end of the list.
  std::vector<char*> argv;
  for (const std::string& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  const auto spawn = request.search_path ? ::posix_spawnp : ::posix_spawn;
  if (int error = spawn(&pid, program.c_str(), actions, setup.attr(), argv.data(), envp.data()); error != 0) {
    return fail(CorvaneError::io(error));
  }
  // No one else reaps this child, so its pid stays ours (at worst a zombie) until we wait for it.
  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd) {
    // Saved first, because kill and waitpid may overwrite errno.
    const int error = errno;
    ::kill(request.new_process_group || request.new_session ? -pid : pid, SIGKILL);
    int status = 0;
    // Retried on EINTR so that an interrupted wait does not leave a zombie behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(CorvaneError::io(error));
  }
  return SpawnedProcess{pid, std::move(pidfd)};
}

}  // namespace corvane::utils::process
