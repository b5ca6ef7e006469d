#pragma once
// The engine's logging calls: `log::info(target, message, {{"service", name}, {"port", port}})`.
// The message is final text (format it with fmt::format); fields are named values. An event below
// the minimum level costs one atomic load and its fields are never turned into text. Given a format
// and its arguments instead, `log::debug(target, "Port {} is free", port)`, the message is formatted
// only when the level is enabled.

#include <atomic>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "log/event.hpp"
#include "log/level.hpp"
#include "log/sink.hpp"

namespace corvane::log {

namespace detail {
inline std::atomic<Level> minimum_level{Level::Info};
}  // namespace detail

inline bool enabled(Level level) { return level >= detail::minimum_level.load(std::memory_order_relaxed); }
inline Level min_level() { return detail::minimum_level.load(std::memory_order_relaxed); }
inline void set_min_level(Level level) { detail::minimum_level.store(level, std::memory_order_relaxed); }

// Sets the minimum level from CORVANE_LOG (debug, info, warn or error, any case), read when called;
// call it once at start-up. An unset or empty variable keeps the level; another value keeps it with a WARN.
void init_from_env();

// The sink that writes to standard error; installed until set_sink replaces it.
std::shared_ptr<Sink> default_sink();
// Installs `sink` (null drops every event) and returns the one it replaces. Waits for writes in progress,
// so once it returns the old sink receives nothing more.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);

// Builds the event, stamped with the system clock, and hands it to the sink if the level is enabled.
// Never throws: an event that cannot be built or written is dropped.
void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) noexcept;

// The message of `format` and `args`, formatted only when `level` is enabled.
template <class... Args>
  requires(sizeof...(Args) > 0)
void at(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  if (!enabled(level)) return;
  try {
    const std::string message = fmt::format(format, std::forward<Args>(args)...);
    emit(level, target, message, {});
  } catch (...) {
    // As emit: logging must never be the reason an operation fails.
  }
}

template <class... Args>
  requires(sizeof...(Args) > 0)
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  at(Level::Debug, target, format, std::forward<Args>(args)...);
}

inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (enabled(Level::Debug)) emit(Level::Debug, target, message, {fields.begin(), fields.size()});
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (enabled(Level::Info)) emit(Level::Info, target, message, {fields.begin(), fields.size()});
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (enabled(Level::Warn)) emit(Level::Warn, target, message, {fields.begin(), fields.size()});
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  if (enabled(Level::Error)) emit(Level::Error, target, message, {fields.begin(), fields.size()});
}

}  // namespace corvane::log
