#include "log/log.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "base/clock.hpp"

namespace corvane::log {

namespace {

constexpr std::string_view log_target = "corvane::log::log";

// Emitting threads share the lock, so they never wait for each other here; only replacing the sink is
// exclusive, which lets set_sink promise that the old sink is no longer in use when it returns.
struct SinkSlot {
  std::shared_mutex mutex;
  std::shared_ptr<Sink> sink = default_sink();
};

SinkSlot& sink_slot() {
  static SinkSlot slot;
  return slot;
}

}  // namespace

void init_from_env() {
  const char* value = std::getenv("CORVANE_LOG");
  if (value == nullptr || *value == '\0') return;
  if (const auto level = parse_level(value)) {
    set_min_level(*level);
  } else {
    warn(log_target, fmt::format("Ignoring CORVANE_LOG value '{}': expected debug, info, warn or error", value));
  }
}

std::shared_ptr<Sink> default_sink() {
  static const std::shared_ptr<Sink> sink = std::make_shared<StderrSink>();
  return sink;
}

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
  SinkSlot& slot = sink_slot();
  std::unique_lock lock(slot.mutex);
  slot.sink.swap(sink);
  return sink;
}

void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) noexcept {
  if (!enabled(level)) return;
  try {
    Event event{level, std::string(target), std::string(message), {}, base::system_clock().now_utc()};
    event.fields.reserve(fields.size());
    for (const Field& field : fields) event.fields.push_back({std::string(field.name()), field.text()});
    SinkSlot& slot = sink_slot();
    std::shared_lock lock(slot.mutex);
    if (slot.sink) slot.sink->write(event);
  } catch (...) {
    // Logging must never be the reason an operation fails.
  }
}

}  // namespace corvane::log
