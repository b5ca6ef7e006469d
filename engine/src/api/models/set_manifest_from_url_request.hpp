/*
 * Holds the record for loading a manifest by URL and its two readers, one for a value already
 * parsed, in a given read mode, and one for JSON text; both fail unless the field is there.
 */
#pragma once
// The body of POST /api/manifest/url: {"url": "..."} (or ["..."]).

#include <string>
#include <string_view>

#include "document/read_error.hpp"
#include "document/typed_reader.hpp"
#include "document/value.hpp"

namespace corvane::api::models {

struct SetManifestFromUrlRequest {
  std::string url;

  friend bool operator==(const SetManifestFromUrlRequest&, const SetManifestFromUrlRequest&) = default;
};

document::ReadResult<SetManifestFromUrlRequest> read_set_manifest_from_url_request(
    const document::Value& value, document::ReadMode mode);
document::ReadResult<SetManifestFromUrlRequest> set_manifest_from_url_request_from_json(std::string_view text);

}  // namespace corvane::api::models
