#pragma once
// The real `corvane` executable as a child of the test: its own HOME (so its data and cache
// folders live in the test's folder), its output in a file, signals, and its exit status.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/wait_until.hpp"

extern char** environ;

namespace corvane::e2e {

class EngineProcess {
 public:
  // Starts `corvane ARGS...` with HOME set to `home` and the XDG folder variables removed;
  // stdout and stderr go to `log_file`.
  EngineProcess(const std::filesystem::path& home, const std::vector<std::string>& args,
                std::filesystem::path log_file)
      : log_file_(std::move(log_file)) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string variable(*entry);
      if (variable.starts_with("HOME=") || variable.starts_with("XDG_DATA_HOME=") ||
          variable.starts_with("XDG_CACHE_HOME=")) {
        continue;
      }
      environment.push_back(variable);
    }
    environment.push_back("HOME=" + home.string());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{CORVANE_EXECUTABLE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, log_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ::posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
    const int spawned = ::posix_spawn(&pid_, CORVANE_EXECUTABLE, &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << CORVANE_EXECUTABLE << ": " << std::strerror(spawned);
      pid_ = -1;
    }
  }

  // A process the test did not see end is asked to stop its services, then killed, so no test
  // leaves an engine behind.
  ~EngineProcess() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGTERM);
    if (wait_for_exit(std::chrono::seconds(30))) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool signal(int number) const { return pid_ > 0 && !status_ && ::kill(pid_, number) == 0; }

  // The exit status once the process has ended within `limit` (128 + N after signal N).
  std::optional<int> wait_for_exit(std::chrono::seconds limit) {
    corvane::testing::wait_until(
        [&] {
          if (status_ || pid_ <= 0) return true;
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit, std::chrono::milliseconds(20));
    return status_;
  }

  bool running() { return !wait_for_exit(std::chrono::seconds(0)); }

  // Everything the engine wrote so far; tests print it when they fail.
  std::string output() const {
    std::ifstream in(log_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path log_file_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace corvane::e2e
