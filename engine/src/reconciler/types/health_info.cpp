/*
 * Converts health information to and from its JSON form and renders it as debug text. The status
 * is spread over two sibling keys, a word and a reason, so reading takes two steps: the struct
 * reader fills the plain fields while the status members are set aside, and read_status combines
 * them once the whole object has been seen, whatever their order. The writer emits the reason
 * under conditions that let read_status accept it again. One word table serves both directions.
 */
#include "reconciler/types/health_info.hpp"

#include <array>

#include <fmt/format.h>

#include "reconciler/types/debug_text.hpp"
#include "document/reader_messages.hpp"
#include "document/typed_reader.hpp"
#include "base/utf8.hpp"

namespace corvane::reconciler {

namespace {

using document::Member;
using document::ReadResult;
using document::Value;

// Indexed by HealthStatus::Kind: read_status casts a position to a kind and health_status_word
// does the reverse, so the order here must match the enumerators.
constexpr std::array<std::string_view, 3> status_words{"unknown", "healthy", "unhealthy"};
// The status keys are not fields of the record: they are read from what the fields leave over.
constexpr std::array<std::string_view, 3> fields{"consecutive_failures", "last_check", "next_check"};
constexpr std::string_view status_key = "status";
constexpr std::string_view reason_key = "status_reason";

bool is_key(const Member& member, std::string_view name) { return member.key.is_string() && member.key.text() == name; }

ReadResult<HealthStatus> read_status(const std::vector<const Member*>& members, document::Position record) {
  const Member* status = nullptr;
  const Member* reason = nullptr;
  for (const Member* member : members) {
    // Anything that is not the status key is taken as the reason, so the caller must pass only
    // members with one of these two keys. A slot already filled means the key occurred twice.
    const Member*& slot = is_key(*member, status_key) ? status : reason;
    if (slot != nullptr) return document::read_failure(document::duplicate_field(member->key.text(), member->key.position()));
    slot = member;
  }
  if (status == nullptr) return document::read_failure(document::missing_field(status_key, record));
  auto word = document::read_enum(status->value, status_words, "variant identifier");
  if (!word) return document::read_failure(std::move(word.error()));

  const auto kind = static_cast<HealthStatus::Kind>(*word);
  if (kind == HealthStatus::Kind::Unhealthy) {
    // An unhealthy status needs a reason and it must be a string, though an empty one is accepted.
    if (reason == nullptr) return document::read_failure(document::missing_field(reason_key, record));
    if (!reason->value.is_string()) return document::read_failure(document::invalid_type(reason->value, "a string"));
    return HealthStatus::unhealthy(reason->value.text());
  }
  // Unknown takes a reason optionally; one that is neither a string nor null falls through to the
  // error below.
  if (kind == HealthStatus::Kind::Unknown && reason != nullptr && reason->value.is_string()) {
    return HealthStatus::unknown(reason->value.text());
  }
  // For a healthy status even a string reason is an error: "healthy" with "status_reason": "slow"
  // fails, while null or no key at all passes.
  if (reason != nullptr && !reason->value.is_null()) {
    return document::read_failure(document::invalid_type(reason->value, "null"));
  }
  return kind == HealthStatus::Kind::Healthy ? HealthStatus::healthy() : HealthStatus::unknown();
}

std::string debug_time(const std::optional<base::UtcTime>& time) {
  return time ? fmt::format("Some({})", time->to_rfc3339()) : std::string("None");
}

}  // namespace

HealthStatus HealthStatus::unknown(std::string reason) {
  // Invalid byte sequences are replaced rather than refused, so building a status from arbitrary
  // text keeps a reason that is valid UTF-8.
  if (!base::is_valid_utf8(reason)) reason = base::to_utf8_lossy(reason);
  return HealthStatus(Kind::Unknown, std::move(reason));
}

HealthStatus HealthStatus::unhealthy(std::string reason) {
  if (!base::is_valid_utf8(reason)) reason = base::to_utf8_lossy(reason);
  return HealthStatus(Kind::Unhealthy, std::move(reason));
}

std::string_view health_status_word(HealthStatus::Kind kind) { return status_words[static_cast<std::size_t>(kind)]; }

WriteResult write_health_info(document::JsonWriter& out, const HealthInfo& health) {
  out.begin_object();
  out.key(status_key).string(health_status_word(health.status.kind()));
  // Unhealthy writes its reason even when empty, because read_status refuses the record without
  // that key. An unknown status with an empty reason omits it and reads back the same.
  if (health.status.is_unhealthy() || !health.status.reason().empty()) {
    out.key(reason_key).string(health.status.reason());
  }
  out.key("consecutive_failures").unsigned_integer(health.consecutive_failures);
  out.key("last_check");
  // A failed time write returns with the object still open, so the output is incomplete and must
  // not be used.
  if (auto written = write_optional_time(out, health.last_check); !written) return written;
  out.key("next_check");
  if (auto written = write_optional_time(out, health.next_check); !written) return written;
  out.end_object();
  return {};
}

ReadResult<HealthInfo> read_health_info(const Value& value) {
  document::StructReader reader("HealthInfo", fields);
  HealthInfo health;
  // Points into the members of `value`, which must stay alive until read_status has run.
  std::vector<const Member*> status_members;
  auto read = reader.read(
      value, document::ReadMode::Direct,
      [&](std::size_t index, const Value& field) -> ReadResult<void> {
        // The index is the position in `fields`, so reordering that array means reordering these
        // cases and the index passed to require.
        switch (index) {
          case 0: return document::assign(health.consecutive_failures, document::read_integer<std::uint32_t>(field));
          case 1: return document::assign(health.last_check, read_optional_time(field));
          default: return document::assign(health.next_check, read_optional_time(field));
        }
      },
      [&](const Member& member) -> ReadResult<void> {
        if (is_key(member, status_key) || is_key(member, reason_key)) status_members.push_back(&member);
        return {};
      });
  if (!read) return document::read_failure(std::move(read.error()));
  // Only consecutive_failures, index 0, is demanded here; a record may lack either time.
  if (auto required = reader.require({0}); !required) return document::read_failure(std::move(required.error()));
  // The record's own position is passed along to locate an error about a missing key, which has no
  // position itself.
  auto status = read_status(status_members, value.position());
  if (!status) return document::read_failure(std::move(status.error()));
  health.status = std::move(*status);
  return health;
}

std::string debug_text(const HealthStatus& status) {
  switch (status.kind()) {
    case HealthStatus::Kind::Unknown:
      if (status.reason().empty()) return "Unknown";
      return fmt::format("Unknown({})", debug_quoted(status.reason()));
    case HealthStatus::Kind::Healthy: return "Healthy";
    case HealthStatus::Kind::Unhealthy: return fmt::format("Unhealthy({})", debug_quoted(status.reason()));
  }
  // Reached only if the kind holds a value outside the enumerators.
  return "Unknown";
}

std::string debug_text(const HealthInfo& health) {
  // Doubled braces print as single ones in a format string.
  return fmt::format("HealthInfo {{ status: {}, consecutive_failures: {}, last_check: {}, next_check: {} }}",
                     debug_text(health.status), health.consecutive_failures, debug_time(health.last_check),
                     debug_time(health.next_check));
}

}  // namespace corvane::reconciler
