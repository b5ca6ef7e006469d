#pragma once
// For tests: records every event while it lives. Construction installs it and enables all levels;
// destruction restores the previous sink and minimum level.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/event.hpp"
#include "log/level.hpp"
#include "log/sink.hpp"

namespace corvane::log {

class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  // Copies, in the order the events arrived.
  std::vector<Event> events() const;
  std::vector<std::string> messages() const;
  // Events of this level whose message is exactly `message`.
  std::size_t count(Level level, std::string_view message) const;
  bool contains(Level level, std::string_view message) const { return count(level, message) > 0; }
  void clear();

 private:
  class Recorder;

  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<Sink> previous_sink_;
  Level previous_level_;
};

}  // namespace corvane::log
