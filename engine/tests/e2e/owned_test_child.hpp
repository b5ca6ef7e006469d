#pragma once
// A test_child that the test itself starts, in a process group of its own, and kills and reaps
// when it goes out of scope: a process the engine has no claim to.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace corvane::e2e {

class OwnedTestChild {
 public:
  explicit OwnedTestChild(const std::vector<std::string>& actions) {
    std::vector<std::string> argv_text{CORVANE_TEST_CHILD};
    argv_text.insert(argv_text.end(), actions.begin(), actions.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // Its own group: a group signal sent to its pid would reach it.
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = ::posix_spawn(&pid_, CORVANE_TEST_CHILD, &files, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start test_child: " << std::strerror(spawned);
      pid_ = -1;
    }
  }

  ~OwnedTestChild() {
    // Once reaped, its pid may already name another process.
    if (pid_ <= 0 || ended_) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  OwnedTestChild(const OwnedTestChild&) = delete;
  OwnedTestChild& operator=(const OwnedTestChild&) = delete;

  pid_t pid() const { return pid_; }

  // Still running: no signal that ends it has reached it. Reaps it when it has ended.
  bool running() {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      end_status_ = status;
    }
    return !ended_;
  }

  // How it ended, as waitpid reports it; meaningful once running() is false.
  int end_status() const { return end_status_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int end_status_ = 0;
};

}  // namespace corvane::e2e
