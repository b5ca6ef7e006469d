/*
 * Tracks a server's connections under a mutex and carries its shutdown to them. close_all() and
 * abort_all() copy the entries under the lock and then post to each strand, so a ConnectionControl
 * is touched only there and no lock is held meanwhile.
 */
#include "http/connection_registry.hpp"

#include <vector>

#include <boost/asio/post.hpp>

namespace corvane::http {

ConnectionRegistry::Id ConnectionRegistry::add(std::shared_ptr<ConnectionControl> control,
                                               boost::asio::any_io_executor strand) {
  std::lock_guard lock(mutex_);
  // close_all() sets the flag under this same lock, so a connection is either in its copy or
  // refused here.
  if (closing_) return 0;
  const Id id = next_id_++;
  entries_.emplace(id, Entry{std::move(control), std::move(strand)});
  return id;
}

void ConnectionRegistry::remove(Id id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
  mark_drained_if_empty();
}

void ConnectionRegistry::close_all(std::function<void(const std::string& peer)> notify) {
  std::vector<Entry> open;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto& [id, entry] : entries_) open.push_back(entry);
    // With no connection open, no remove() would follow to set the event.
    mark_drained_if_empty();
  }
  for (Entry& entry : open) {
    boost::asio::post(entry.strand, [control = entry.control, notify] {
      // The entry doesn't keep the connection alive: one that ended before this ran is skipped.
      if (std::shared_ptr<ConnectionControl> live = control.lock()) {
        if (live->begin_graceful_close() && notify) notify(live->peer());
      }
    });
  }
}

void ConnectionRegistry::abort_all() {
  std::vector<Entry> open;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) open.push_back(entry);
  }
  for (Entry& entry : open) {
    boost::asio::post(entry.strand, [control = entry.control] {
      if (std::shared_ptr<ConnectionControl> live = control.lock()) live->abort();
    });
  }
}

std::size_t ConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void ConnectionRegistry::mark_drained_if_empty() {
  if (closing_ && entries_.empty()) drained_.set();
}

}  // namespace corvane::http
