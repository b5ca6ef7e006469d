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

#include "base/utc_time.hpp"

namespace corvane::reconciler::controller {

class ChildExits {
 public:
  // Wait statuses kept at most; the oldest go first (a cycle takes each within moments).
  static constexpr std::size_t kept_statuses = 256;

  // `started_at` is the start time its record carries.
  void launched(const std::string& service_name, pid_t pid, std::optional<base::UtcTime> started_at = std::nullopt);
  // `wait_status` as waitpid gives it, none when the wait failed. Calls the hook afterwards.
  void ended(const std::string& service_name, pid_t pid, std::optional<int> wait_status);
  // Collects the child behind `pidfd` if it has ended and records its status in the same step, so
  // that whoever finds the process gone also finds how it ended. None while the child runs.
  std::optional<std::optional<int>> collect(const std::string& service_name, pid_t pid, int pidfd);

  // Whether `pid` is a child of this engine that has not been reaped yet.
  bool is_running_child(pid_t pid) const;
  // Whether `pid` is the child this engine launched for `service_name` with the record start time
  // `started_at`, and has not reaped yet. Its reaping and its removal from here are one step, and
  // no one else reaps it, so while this holds the pid cannot have been given to another process:
  // the record names this very process, which a look at /proc would only confirm.
  bool is_unreaped_launch(const std::string& service_name, pid_t pid, base::UtcTime started_at) const;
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

  // What a launch recorded of a child that still runs.
  struct Launch {
    std::string service_name;
    std::optional<base::UtcTime> started_at;
  };

  mutable std::mutex mutex_;
  std::map<pid_t, Launch> running_;
  std::map<Key, std::optional<int>> statuses_;
  std::deque<Key> order_;
  std::set<Key> stopping_;
  std::function<void()> hook_;
};

// "exited with status 3", "killed by signal 9", or "exited" when the status is unknown.
std::string describe_exit(std::optional<int> wait_status);

}  // namespace corvane::reconciler::controller
