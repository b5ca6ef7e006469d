#pragma once
// What earlier scans learnt of each history record: the digest of its stored bytes and its
// `applied_at`. Ordering the history needs only the times, so a scan that meets the very bytes it
// decoded before skips decoding them again; a record changed in any way is decoded afresh. No
// record's content is kept. Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.hpp"
#include "base/utc_time.hpp"

namespace corvane::orchestrator::store {

class HistoryIndex {
 public:
  // The `applied_at` of a record whose bytes have `digest`, if exactly those bytes were decoded
  // under `key` before; the outer optional is empty when they were not.
  std::optional<std::optional<base::UtcTime>> applied_at(std::string_view key,
                                                          const base::Sha256::Digest& digest) const;
  void remember(std::string_view key, const base::Sha256::Digest& digest, std::optional<base::UtcTime> applied_at);
  // Forgets every key that a complete scan did not meet.
  void keep_only(const std::vector<std::string>& keys);

 private:
  struct Entry {
    base::Sha256::Digest digest;
    std::optional<base::UtcTime> applied_at;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace corvane::orchestrator::store
