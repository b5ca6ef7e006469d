#pragma once
// The download state of every service, shared between the controller and its background
// download tasks, which record their outcome long after the call that started them returned.

#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "reconciler/controller/download_result.hpp"
#include "runtime/async_rw_lock.hpp"

namespace corvane::reconciler::controller {

class DownloadMap {
 public:
  boost::asio::awaitable<std::optional<DownloadResult>> get(std::string name);
  boost::asio::awaitable<bool> is_in_progress(std::string name);
  boost::asio::awaitable<void> set(std::string name, DownloadResult result);
  boost::asio::awaitable<void> clear(std::string name);

  // Holds the write lock across a decision on one entry: `decide(std::optional<DownloadResult>&)`
  // may read, replace or reset the entry; the entry is removed when it ends up empty.
  template <class Decide>
  boost::asio::awaitable<std::invoke_result_t<Decide&, std::optional<DownloadResult>&>> update(std::string name,
                                                                                               Decide decide) {
    auto guard = co_await lock_.write();
    std::optional<DownloadResult> entry;
    if (auto found = entries_.find(name); found != entries_.end()) entry = found->second;
    auto outcome = decide(entry);
    if (entry) {
      entries_.insert_or_assign(std::move(name), std::move(*entry));
    } else {
      entries_.erase(name);
    }
    co_return outcome;
  }

 private:
  runtime::AsyncRwLock lock_;
  std::map<std::string, DownloadResult> entries_;
};

}  // namespace corvane::reconciler::controller
