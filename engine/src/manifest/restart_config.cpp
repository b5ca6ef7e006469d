/*
 * Turns restart policies into and out of their document form and checks that their delays parse as
 * durations. Reading starts from a default RestartConfig, so a key the document leaves out keeps
 * its default. It takes a delay as plain text; the form is checked only when validate is called.
 * The word tables serve both directions, because an index into them is also the value of the
 * RestartMode enumerator.
 */
#include "manifest/restart_config.hpp"

#include <array>

#include "error/error_context.hpp"
#include "base/duration.hpp"

namespace corvane::manifest {

namespace {

// Each enumerator is a position in kFields, and the reader hands that position to the switch in
// read_restart_config, so the two lists must change together.
enum Field : std::size_t { Mode, Attempts, Delay, MaxDelay };
constexpr std::array<std::string_view, 4> kFields{"mode", "attempts", "delay", "max_delay"};
// Ordered like RestartMode: "limited" at index 1 is cast straight to RestartMode::Limited.
constexpr std::array<std::string_view, 3> kModeWords{"never", "limited", "always"};
constexpr std::array<std::string_view, 3> kModeNames{"Never", "Limited", "Always"};

}  // namespace

std::string_view restart_mode_word(RestartMode mode) { return kModeWords[static_cast<std::size_t>(mode)]; }

std::string_view diagnostic_name(RestartMode mode) { return kModeNames[static_cast<std::size_t>(mode)]; }

std::ostream& operator<<(std::ostream& out, RestartMode mode) { return out << diagnostic_name(mode); }

std::string default_restart_delay() { return "15s"; }

std::string default_restart_max_delay() { return "5m"; }

Result<void> RestartConfig::validate() const {
  using error::ErrorContext;
  // Only success counts here: the parsed duration is dropped and the record keeps the text as
  // written.
  if (auto checked = ErrorContext::context(base::parse_duration(delay),
                                           fmt::format("Invalid restart delay configuration '{}'", delay));
      !checked) {
    return fail(std::move(checked.error()));
  }
  if (auto checked = ErrorContext::context(base::parse_duration(max_delay),
                                           fmt::format("Invalid restart max_delay configuration '{}'", max_delay));
      !checked) {
    return fail(std::move(checked.error()));
  }
  return {};
}

document::ReadResult<RestartConfig> read_restart_config(const document::Value& value, document::ReadMode mode) {
  RestartConfig out;
  document::StructReader reader("RestartConfig", kFields);
  auto read = reader.read(value, mode, [&](std::size_t field, const document::Value& v) -> document::ReadResult<void> {
    switch (field) {
      case Mode: {
        auto word = document::read_enum(v, kModeWords, "enum RestartMode", mode);
        if (!word) return document::read_failure(std::move(word.error()));
        out.mode = static_cast<RestartMode>(*word);
        return {};
      }
      case Attempts: return document::assign(out.attempts, document::read_integer<std::uint32_t>(v));
      case Delay: return document::assign(out.delay, document::read_string(v, mode));
      // Stands for MaxDelay, the one position left; a fifth key would land here unless it got its
      // own case.
      default: return document::assign(out.max_delay, document::read_string(v, mode));
    }
  });
  if (!read) return document::read_failure(std::move(read.error()));
  return out;
}

void write_restart_config(document::JsonWriter& out, const RestartConfig& restart) {
  out.begin_object();
  out.key("mode").string(restart_mode_word(restart.mode));
  out.key("attempts").unsigned_integer(restart.attempts);
  out.key("delay").string(restart.delay);
  out.key("max_delay").string(restart.max_delay);
  out.end_object();
}

}  // namespace corvane::manifest
