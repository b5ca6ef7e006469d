#pragma once
// Test helpers: a /bin/sh script run as the leader of a new process group, and sockets bound to a
// free loopback port. A ChildGroup kills its whole group and reaps what it can at the end, even
// when the test failed; the test process is made a subreaper so that members orphaned by their
// leader come back to it instead of lingering under the machine's init.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/wait_until.hpp"
#include "proc/process_table.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace corvane::testing {

struct ChildOptions {
  // Descriptors the child gets as 4, 5, ... (3 is its readiness pipe).
  std::vector<int> inherit;
  std::filesystem::path cwd;
  // A reaper thread collects the leader as soon as it exits; without it the leader stays a zombie
  // until the end of the test.
  bool reap_leader = true;
};

class ChildGroup {
 public:
  // `script` runs under /bin/sh -c; it writes a line to descriptor 3 once it is ready (after its
  // traps are set), and may report pids that way: `echo $! >&3`.
  explicit ChildGroup(const std::string& script, ChildOptions options = {}) : reap_leader_(options.reap_leader) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    ready_.reset(ready[0]);
    base::UniqueFd write_end(ready[1]);
    // Copies above every target number: a dup2 onto the same number would keep close-on-exec, and
    // a later dup2 could overwrite a source that sits on an earlier target.
    std::vector<base::UniqueFd> sources;
    sources.emplace_back(::fcntl(write_end.get(), F_DUPFD_CLOEXEC, 64));
    for (const int fd : options.inherit) sources.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 64));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      posix_spawn_file_actions_adddup2(&actions, sources[i].get(), static_cast<int>(3 + i));
    }
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    const int spawned = ::posix_spawn(&pid_, "/bin/sh", &actions, &attributes, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
      ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
      pid_ = 0;
      return;
    }
    if (reap_leader_) {
      reaper_ = std::thread([this] {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        leader_reaped_ = true;
      });
    }
  }

  ~ChildGroup() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    if (reaper_.joinable()) {
      reaper_.join();
    } else {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    reap_orphaned_members();
  }

  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

  pid_t pid() const { return pid_; }
  bool leader_reaped() const { return leader_reaped_; }

  // The next line the script wrote to descriptor 3; absent at end of file or after `patience`.
  std::optional<std::string> read_line() {
    const auto give_up = std::chrono::steady_clock::now() + corvane::testing::patience;
    for (;;) {
      if (const auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd wanted{ready_.get(), POLLIN, 0};
      if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      const ssize_t got = ::read(ready_.get(), chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void wait_ready() { ASSERT_TRUE(read_line().has_value()) << "the child never reported ready"; }

 private:
  // Members whose leader has gone were handed to this process; kill and collect them too.
  void reap_orphaned_members() const {
    const proc::ProcessTable table;
    for (const auto& member : table.group_members(pid_)) {
      if (member.ppid != ::getpid()) continue;
      ::kill(member.pid, SIGKILL);
      int status = 0;
      ::waitpid(member.pid, &status, 0);
    }
  }

  pid_t pid_ = 0;
  bool reap_leader_;
  std::atomic<bool> leader_reaped_{false};
  std::thread reaper_;
  base::UniqueFd ready_;
  std::string buffered_;
};

// Whether the process is gone or has ended and only waits to be reaped.
inline bool ended(pid_t pid) {
  const auto stat = proc::ProcessTable().stat(pid);
  return !stat || stat->is_zombie();
}

struct BoundSocket {
  base::UniqueFd fd;
  std::uint16_t port = 0;
};

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to a free port on the loopback address of
// `family`; a stream socket also listens.
inline BoundSocket bind_loopback(int family, int type) {
  BoundSocket bound;
  bound.fd.reset(::socket(family, type | SOCK_CLOEXEC, 0));
  if (!bound.fd) return bound;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    const int only_v6 = 1;
    ::setsockopt(bound.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only_v6, sizeof only_v6);
    length = sizeof v6;
  }
  if (::bind(bound.fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (type == SOCK_STREAM && ::listen(bound.fd.get(), 8) != 0) ||
      ::getsockname(bound.fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    bound.fd.reset();
    return bound;
  }
  bound.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                       : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  return bound;
}

}  // namespace corvane::testing
