#pragma once
// The manifest history's records in table "kv": their keys, their order and their decoding.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "manifest/manifest.hpp"
#include "base/utc_time.hpp"

namespace corvane::orchestrator::store {

// ':' sorts below '~', so every key that begins with the prefix lies in [prefix, range end),
// whatever bytes the version holds.
inline constexpr std::string_view manifest_key_prefix = "manifest:";
inline constexpr std::string_view manifest_range_end = "manifest~";
inline constexpr std::size_t history_limit = 10;

// The prefix followed by the version, verbatim.
std::string manifest_key(std::string_view version);

// The history's order, by `applied_at`: newest first at full precision, undated records after
// every dated one. A stable sort keeps equal times and the undated records in the scan's
// ascending key order.
bool listed_before(const std::optional<base::UtcTime>& first, const std::optional<base::UtcTime>& second);

// One JSON manifest document, white space around it allowed; the error is the reader's text.
tl::expected<manifest::Manifest, std::string> decode_manifest(std::string_view bytes);

}  // namespace corvane::orchestrator::store
