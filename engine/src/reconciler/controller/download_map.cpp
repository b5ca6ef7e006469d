/*
 * Keeps one download state per service name behind an async read-write lock: lookups share the
 * lock and return a copy or a plain answer, so a result stays usable after the lock is released,
 * while changes take it exclusively.
 */
#include "reconciler/controller/download_map.hpp"

namespace corvane::reconciler::controller {

boost::asio::awaitable<std::optional<DownloadResult>> DownloadMap::get(std::string name) {
  auto guard = co_await lock_.read();
  const auto found = entries_.find(name);
  if (found == entries_.end()) co_return std::nullopt;
  co_return found->second;
}

boost::asio::awaitable<bool> DownloadMap::is_in_progress(std::string name) {
  auto guard = co_await lock_.read();
  const auto found = entries_.find(name);
  co_return found != entries_.end() && std::holds_alternative<DownloadInProgress>(found->second);
}

boost::asio::awaitable<void> DownloadMap::set(std::string name, DownloadResult result) {
  auto guard = co_await lock_.write();
  entries_.insert_or_assign(std::move(name), std::move(result));
}

boost::asio::awaitable<void> DownloadMap::clear(std::string name) {
  auto guard = co_await lock_.write();
  // Clearing a name that has no entry does nothing.
  entries_.erase(name);
}

}  // namespace corvane::reconciler::controller
