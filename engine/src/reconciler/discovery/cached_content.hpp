#pragma once
// The unpacked content of a static instance as the start lays it out in the cache,
// `<cache_dir>/services/<service>/<16 lowercase hex digits>/extracted`, and its removal. A record
// can name any path; only this one is ever removed, and never through a symbolic link.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"

namespace corvane::reconciler::discovery {

struct CachedContent {
  std::filesystem::path services_dir;  // `<cache_dir>/services`
  std::string service_name;
  std::string hash;
};

// Where `extracted_path` lies in the cache, when it is spelled exactly as the start builds it for
// `service_name`; absent for every other path and for an empty `cache_dir`.
std::optional<CachedContent> cached_content_of(const std::filesystem::path& cache_dir, std::string_view service_name,
                                               const std::filesystem::path& extracted_path);

// Opens the services folder, then the service's and the hash's folders without following a link,
// and removes `extracted` in the last with everything below it. Blocking.
Result<void> remove_cached_content(const CachedContent& content);

}  // namespace corvane::reconciler::discovery
