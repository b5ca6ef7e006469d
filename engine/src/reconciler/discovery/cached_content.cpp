/*
 * Decides whether a recorded path is a service's unpacked content in the cache, and deletes that
 * content through folder descriptors. The check looks only at spelling and touches no disk; its
 * result carries the path in pieces, so the removal can open one folder at a time instead of
 * resolving a whole path again.
 */
#include "reconciler/discovery/cached_content.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "reconciler/store/record_key.hpp"
#include "archive/remove_tree.hpp"
#include "base/unique_fd.hpp"

namespace corvane::reconciler::discovery {

namespace {

namespace fs = std::filesystem;

bool is_source_hash(std::string_view text) {
  return text.size() == 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<CachedContent> cached_content_of(const fs::path& cache_dir, std::string_view service_name,
                                               const fs::path& extracted_path) {
  if (cache_dir.empty() || !is_valid_record_key(service_name)) return std::nullopt;
  const fs::path hash_dir = extracted_path.parent_path();
  const std::string hash = hash_dir.filename().native();
  if (!is_source_hash(hash)) return std::nullopt;
  const fs::path services_dir = cache_dir / "services";
  // With cache `/c` and service `web`, `/c/services/web/0123456789abcdef/extracted` matches, while
  // a path reaching the same folder through `..` does not.
  if (services_dir / service_name / hash / "extracted" != extracted_path) return std::nullopt;
  return CachedContent{services_dir, std::string(service_name), hash};
}

Result<void> remove_cached_content(const CachedContent& content) {
  constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  base::UniqueFd services(::open(content.services_dir.c_str(), folder_flags));
  if (!services) return fail(CorvaneError::io(errno));
  // Opened relative to the parent's descriptor, so renaming a parent meanwhile cannot redirect the
  // removal.
  base::UniqueFd service(::openat(services.get(), content.service_name.c_str(), folder_flags | O_NOFOLLOW));
  if (!service) return fail(CorvaneError::io(errno));
  base::UniqueFd hash(::openat(service.get(), content.hash.c_str(), folder_flags | O_NOFOLLOW));
  if (!hash) return fail(CorvaneError::io(errno));
  // The hash folder itself stays.
  return archive::remove_tree_at(hash.get(), "extracted");
}

}  // namespace corvane::reconciler::discovery
