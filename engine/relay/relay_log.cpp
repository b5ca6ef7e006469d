/*
 * Builds one UTC-stamped warning line and hands it to standard error with write(2), so no stdio
 * buffer can hold it back. The message is escaped before the single raw newline is added, so one
 * call yields one line whatever the text contains. os_error_text only prepares text for such a
 * message.
 */
#include "relay_log.hpp"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace corvane::relay {

namespace {

constexpr std::string_view kTarget = "corvane::reconciler::controller";

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // control characters; with it UTF-8 passes unchanged, while 0x1b becomes \x1b.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char code[8];
          std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
          out += code;
        } else {
          out.push_back(c);
        }
    }
  }
}

}  // namespace

std::string os_error_text(int error) {
  char buffer[256];
  // The GNU strerror_r may return a static string and leave `buffer` untouched, so only the
  // returned pointer is read.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

void warn(std::string_view message) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm civil{};
  ::gmtime_r(&now.tv_sec, &civil);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", civil.tm_year + 1900, civil.tm_mon + 1,
                civil.tm_mday, civil.tm_hour, civil.tm_min, civil.tm_sec, now.tv_nsec / 1'000'000);
  std::string line = stamp;
  line += "  WARN ";
  line += kTarget;
  line += ": ";
  append_escaped(line, message);
  line.push_back('\n');
  // One write per line, so lines of the two copiers never interleave.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace corvane::relay
