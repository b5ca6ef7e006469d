#pragma once
// The body of POST /api/manifest/url: {"url": "..."} (or ["..."]).

#include <string>
#include <string_view>

#include "utils/document/read_error.hpp"
#include "utils/document/typed_reader.hpp"
#include "utils/document/value.hpp"

namespace corvane::api::models {

struct SetManifestFromUrlRequest {
  std::string url;

  friend bool operator==(const SetManifestFromUrlRequest&, const SetManifestFromUrlRequest&) = default;
};

utils::document::ReadResult<SetManifestFromUrlRequest> read_set_manifest_from_url_request(
    const utils::document::Value& value, utils::document::ReadMode mode);
utils::document::ReadResult<SetManifestFromUrlRequest> set_manifest_from_url_request_from_json(std::string_view text);

}  // namespace corvane::api::models
