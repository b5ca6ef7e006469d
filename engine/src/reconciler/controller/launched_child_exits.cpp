/*
 * Tracks each launched child from launch to the moment its wait status is taken, with one mutex
 * over all the state. A child enters through launched, and either collect or ended moves it from
 * the running table to the kept statuses through record_locked and then calls the hook. A stop
 * mark is set by stopping and must be asked for before take_status, which removes it along with
 * the status.
 */
#include "reconciler/controller/launched_child_exits.hpp"

#include <sys/wait.h>

#include <fmt/format.h>

#include "process/reap.hpp"

namespace corvane::reconciler::controller {

void ChildExits::launched(const std::string& service_name, pid_t pid, std::optional<base::UtcTime> started_at) {
  std::lock_guard lock(mutex_);
  running_.insert_or_assign(pid, Launch{service_name, started_at});
  // A pid given out again names a new child: an old status under it is no longer this one's.
  statuses_.erase(Key{service_name, pid});
  stopping_.erase(Key{service_name, pid});
}

void ChildExits::stopping(const std::string& service_name, pid_t pid) {
  std::lock_guard lock(mutex_);
  Key key{service_name, pid};
  // A pid that is neither running nor waiting with a status gets no mark, since no later
  // take_status would clear it.
  if (running_.contains(pid) || statuses_.contains(key)) stopping_.insert(std::move(key));
}

bool ChildExits::stopped_by_engine(const std::string& service_name, pid_t pid) const {
  std::lock_guard lock(mutex_);
  return stopping_.contains(Key{service_name, pid});
}

void ChildExits::record_locked(const std::string& service_name, pid_t pid, std::optional<int> wait_status) {
  running_.erase(pid);
  Key key{service_name, pid};
  // The insertion reports true just for a new key, so a second report for the same child replaces
  // the status without queueing the key again.
  if (statuses_.insert_or_assign(key, wait_status).second) order_.push_back(std::move(key));
  // With 256 keys queued, a 257th pushes out the oldest, together with its stop mark.
  while (order_.size() > kept_statuses) {
    statuses_.erase(order_.front());
    stopping_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<std::optional<int>> ChildExits::collect(const std::string& service_name, pid_t pid, int pidfd) {
  std::function<void()> hook;
  std::optional<std::optional<int>> status;
  {
    std::lock_guard lock(mutex_);
    // Reaping frees the pid for reuse, so it happens under the same lock as the recording;
    // otherwise is_running_child could still answer true for a pid that now belongs to another
    // process.
    status = process::try_collect(pidfd);
    if (!status) return std::nullopt;
    record_locked(service_name, pid, *status);
    // Copied under the lock and called after its release: the mutex is not recursive, so a hook
    // that asks this object anything would otherwise deadlock.
    hook = hook_;
  }
  if (hook) hook();
  return status;
}

void ChildExits::ended(const std::string& service_name, pid_t pid, std::optional<int> wait_status) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    record_locked(service_name, pid, wait_status);
    hook = hook_;
  }
  if (hook) hook();
}

bool ChildExits::is_running_child(pid_t pid) const {
  std::lock_guard lock(mutex_);
  return running_.contains(pid);
}

bool ChildExits::is_unreaped_launch(const std::string& service_name, pid_t pid, base::UtcTime started_at) const {
  std::lock_guard lock(mutex_);
  const auto found = running_.find(pid);
  // A launch recorded without a start time does not match, whatever time is asked for.
  return found != running_.end() && found->second.service_name == service_name && found->second.started_at &&
         *found->second.started_at == started_at;
}

std::optional<std::optional<int>> ChildExits::take_status(const std::string& service_name, pid_t pid) {
  std::lock_guard lock(mutex_);
  auto found = statuses_.find(Key{service_name, pid});
  if (found == statuses_.end()) return std::nullopt;
  std::optional<int> status = found->second;
  statuses_.erase(found);
  // The key leaves the queue too, so a status already taken no longer counts towards the limit.
  std::erase(order_, Key{service_name, pid});
  stopping_.erase(Key{service_name, pid});
  return status;
}

std::optional<std::optional<int>> ChildExits::peek_status(const std::string& service_name, pid_t pid) const {
  std::lock_guard lock(mutex_);
  auto found = statuses_.find(Key{service_name, pid});
  if (found == statuses_.end()) return std::nullopt;
  return found->second;
}

void ChildExits::set_exit_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::string describe_exit(std::optional<int> wait_status) {
  if (!wait_status) return "exited";
  // On Linux a raw status of 768 is exit code 3 (3 times 256), and a raw 9 is death by signal 9.
  if (WIFEXITED(*wait_status)) return fmt::format("exited with status {}", WEXITSTATUS(*wait_status));
  if (WIFSIGNALED(*wait_status)) return fmt::format("killed by signal {}", WTERMSIG(*wait_status));
  return "exited";
}

}  // namespace corvane::reconciler::controller
