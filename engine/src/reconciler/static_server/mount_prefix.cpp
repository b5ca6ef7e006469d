/*
 * Derives a URL prefix that begins with "/" from a root path.
 */
#include "reconciler/static_server/mount_prefix.hpp"

namespace corvane::reconciler::static_server {

std::string mount_prefix(std::string_view root_path) {
  if (root_path.empty() || root_path == "." || root_path == "./") return "/";
  // front() needs the empty check above.
  if (root_path.front() == '/') return std::string(root_path);
  return "/" + std::string(root_path);
}

}  // namespace corvane::reconciler::static_server
