/*
 * Turns the feed's JSON into three non-empty strings, or a message naming the first field that is
 * missing, empty or not text. Their content is not examined here: Updater parses the version and
 * the signature itself.
 */
#include "updater/update_feed.hpp"

#include "document/json_reader.hpp"

namespace app_lib::updater {

tl::expected<UpdateFeed, std::string> parse_update_feed(std::string_view json) {
  using Failure = tl::unexpected<std::string>;
  auto document = corvane::document::read_json(json);
  if (!document) return Failure("the update feed is not valid JSON: " + document.error().to_string());
  if (!document->is_object()) return Failure("the update feed is not a JSON object");
  UpdateFeed feed;
  // Each key is paired with the member it fills, so one check serves all three.
  for (auto [key, field] : {std::pair{"version", &feed.version}, std::pair{"url", &feed.url},
                            std::pair{"signature", &feed.signature}}) {
    const auto* value = document->find(key);
    if (value == nullptr || !value->is_string() || value->text().empty()) {
      return Failure(std::string("the update feed has no text \"") + key + "\"");
    }
    *field = value->text();
  }
  return feed;
}

}  // namespace app_lib::updater
