/*
 * Guards one map with one mutex, held for the whole of each call; a key has a single entry, so
 * remembering new bytes under it displaces the digest and time known before.
 */
#include "orchestrator/store/history_index.hpp"

#include <algorithm>

namespace corvane::orchestrator::store {

std::optional<std::optional<base::UtcTime>> HistoryIndex::applied_at(std::string_view key,
                                                                       const base::Sha256::Digest& digest) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  // A known record without a time returns a filled outer optional around an empty inner one.
  if (found == entries_.end() || found->second.digest != digest) return std::nullopt;
  return found->second.applied_at;
}

void HistoryIndex::remember(std::string_view key, const base::Sha256::Digest& digest,
                            std::optional<base::UtcTime> applied_at) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(key), Entry{digest, applied_at});
}

void HistoryIndex::keep_only(const std::vector<std::string>& keys) {
  std::lock_guard lock(mutex_);
  // Each entry is searched for linearly in `keys`; an empty list forgets them all.
  std::erase_if(entries_, [&keys](const auto& entry) {
    return std::find(keys.begin(), keys.end(), entry.first) == keys.end();
  });
}

}  // namespace corvane::orchestrator::store
