#pragma once
// Where log events go. The facade may call a sink from several threads at once; a sink must not log.

#include <string>

#include "log/event.hpp"

namespace corvane::log {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Event& event) = 0;
};

// Writes each event as one line to standard error.
class StderrSink final : public Sink {
 public:
  void write(const Event& event) override;
};

// "2026-01-01T00:00:00.123Z  INFO corvane::manifest::manifest: Parsing manifest port=8080", without the
// newline. Control characters in the message are escaped so an event stays on one line; a field value
// that is empty or holds spaces, quotes, `=` or control characters is quoted.
std::string format_line(const Event& event);

}  // namespace corvane::log
