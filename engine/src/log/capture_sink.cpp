/*
 * Swaps a recording sink into the process-wide logger for the lifetime of one object. Emitting
 * threads append to the recorder while the queries read from it, so both go through its one mutex.
 * Because sink and level are global, nested captures must be destroyed in reverse order of
 * construction.
 */
#include "log/capture_sink.hpp"

#include <algorithm>
#include <mutex>

#include "log/log.hpp"

namespace corvane::log {

class CaptureSink::Recorder final : public Sink {
 public:
  void write(const Event& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }

  // Runs the visitor under the lock; `auto` returns by value, so no reference to the guarded
  // vector gets out. The visitor must not log, as write() would lock the same mutex again.
  template <class Visitor>
  auto with_events(Visitor visit) const {
    std::lock_guard lock(mutex_);
    return visit(events_);
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// The old level is read here, before the body lowers it to Debug; otherwise the destructor would
// restore Debug.
CaptureSink::CaptureSink() : recorder_(std::make_shared<Recorder>()), previous_level_(min_level()) {
  previous_sink_ = set_sink(recorder_);
  set_min_level(Level::Debug);
}

CaptureSink::~CaptureSink() {
  set_sink(std::move(previous_sink_));
  set_min_level(previous_level_);
}

std::vector<Event> CaptureSink::events() const {
  return recorder_->with_events([](const std::vector<Event>& events) { return events; });
}

std::vector<std::string> CaptureSink::messages() const {
  return recorder_->with_events([](const std::vector<Event>& events) {
    std::vector<std::string> messages;
    messages.reserve(events.size());
    for (const Event& event : events) messages.push_back(event.message);
    return messages;
  });
}

std::size_t CaptureSink::count(Level level, std::string_view message) const {
  return recorder_->with_events([&](const std::vector<Event>& events) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const Event& event) {
      return event.level == level && event.message == message;
    }));
  });
}

void CaptureSink::clear() { recorder_->clear(); }

}  // namespace corvane::log
