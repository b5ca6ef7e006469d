#pragma once
// What became of the children the controller launched: which still run, and the wait status of
// those that ended, kept until the reconcile cycle that finds their records dead takes it. Tells a
// hook each time a child ends, so the reconcile loop can react at once. Safe from any thread.

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace corvane::reconciler::controller {

class ChildExits {
 public:
  // Wait statuses kept at most; the oldest go first (a cycle takes each within moments).
  static constexpr std::size_t kept_statuses = 256;

  void launched(const std::string& service_name, pid_t pid);
  // `wait_status` as waitpid gives it, none when the wait failed. Calls the hook afterwards.
  void ended(const std::string& service_name, pid_t pid, std::optional<int> wait_status);
  // Collects the child behind `pidfd` if it has ended and records its status in the same step, so
  // that whoever finds the process gone also finds how it ended. None while the child runs.
  std::optional<std::optional<int>> collect(const std::string& service_name, pid_t pid, int pidfd);

  // Whether `pid` is a child of this engine that has not been reaped yet.
  bool is_running_child(pid_t pid) const;
  // The engine is about to signal `pid` to stop it: its end is then none of its own. Kept only for
  // a child of this engine, until its status is taken.
  void stopping(const std::string& service_name, pid_t pid);
  // Whether the engine signalled the child to stop it (asked before its status is taken).
  bool stopped_by_engine(const std::string& service_name, pid_t pid) const;

  // The ended child's status, removed: none when the child is not known to have ended; an empty
  // inner value when it ended with a status that could not be read.
  std::optional<std::optional<int>> take_status(const std::string& service_name, pid_t pid);
  // The ended child's status, left in place.
  std::optional<std::optional<int>> peek_status(const std::string& service_name, pid_t pid) const;

  // Called, outside any lock, after each child ended.
  void set_exit_hook(std::function<void()> hook);

 private:
  using Key = std::pair<std::string, pid_t>;

  void record_locked(const std::string& service_name, pid_t pid, std::optional<int> wait_status);

  mutable std::mutex mutex_;
  std::set<pid_t> running_;
  std::map<Key, std::optional<int>> statuses_;
  std::deque<Key> order_;
  std::set<Key> stopping_;
  std::function<void()> hook_;
};

// "exited with status 3", "killed by signal 9", or "exited" when the status is unknown.
std::string describe_exit(std::optional<int> wait_status);

}  // namespace corvane::reconciler::controller
