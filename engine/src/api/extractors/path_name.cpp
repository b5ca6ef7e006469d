/*
 * Looks up the "name" path parameter and returns a copy once it proves to be UTF-8.
 */
#include "api/extractors/path_name.hpp"

#include "api/models/json_answer.hpp"
#include "base/utf8.hpp"

namespace corvane::api::extractors {

Extracted<std::string> path_name(const http::Request& request) {
  const auto found = request.params.find("name");
  // A route without this parameter is the server's mistake, not the client's, hence 500.
  if (found == request.params.end()) return refuse(models::plain_text_answer(500, "No path parameter `name`"));
  if (!base::is_valid_utf8(found->second)) {
    return refuse(models::plain_text_answer(400, "Invalid URL: Cannot parse `name` with value as UTF-8"));
  }
  return found->second;
}

}  // namespace corvane::api::extractors
