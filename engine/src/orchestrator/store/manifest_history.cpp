/*
 * Forms a manifest's key, compares two records by time and decodes stored bytes in two steps, JSON
 * first and the manifest from it, either step's error ending as plain text.
 */
#include "orchestrator/store/manifest_history.hpp"

#include "document/json_reader.hpp"

namespace corvane::orchestrator::store {

std::string manifest_key(std::string_view version) {
  std::string key(manifest_key_prefix);
  key.append(version);
  return key;
}

bool listed_before(const std::optional<base::UtcTime>& first, const std::optional<base::UtcTime>& second) {
  // Two undated records give false both ways, so a sort takes them as equal.
  if (!first || !second) return first.has_value() && !second.has_value();
  return *first > *second;
}

tl::expected<manifest::Manifest, std::string> decode_manifest(std::string_view bytes) {
  auto value = document::read_json(bytes);
  if (!value) return tl::unexpected(value.error().to_string());
  auto decoded = manifest::read_manifest(*value, document::ReadMode::Direct);
  if (!decoded) return tl::unexpected(decoded.error().to_string());
  return std::move(*decoded);
}

}  // namespace corvane::orchestrator::store
