/*
 * Derives path and query from a request target, cutting at the first '?'.
 */
#include "http/request.hpp"

namespace corvane::http {

std::string_view Request::original_path() const noexcept {
  std::string_view whole(target);
  return whole.substr(0, whole.find('?'));
}

void set_target(Request& request, std::string target) {
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) {
    // "/a?b?c" gives the query "b?c"; "/a?" gives an empty query, distinct from none.
    request.query = target.substr(question + 1);
  } else {
    request.query.reset();
  }
  if (request.path.empty()) request.path = "/";
  request.target = std::move(target);
}

}  // namespace corvane::http
