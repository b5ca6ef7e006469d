/*
 * Reads the manifest-by-URL request from a parsed value or from JSON text, both by way of the
 * shared single-field reader.
 */
#include "api/models/set_manifest_from_url_request.hpp"

#include "api/models/single_text_request.hpp"

namespace corvane::api::models {

namespace {

// Shown in the read errors, so a change here changes their wording.
constexpr std::string_view type_name = "SetManifestFromUrlRequest";
constexpr std::string_view field = "url";

// A read error passes through with its content kept; the text is taken as it is, with no check
// that it forms a URL.
document::ReadResult<SetManifestFromUrlRequest> wrap(document::ReadResult<std::string> url) {
  if (!url) return document::read_failure(std::move(url.error()));
  SetManifestFromUrlRequest request;
  request.url = std::move(*url);
  return request;
}

}  // namespace

document::ReadResult<SetManifestFromUrlRequest> read_set_manifest_from_url_request(
    const document::Value& value, document::ReadMode mode) {
  return wrap(detail::read_single_text_field(value, mode, type_name, field));
}

document::ReadResult<SetManifestFromUrlRequest> set_manifest_from_url_request_from_json(std::string_view text) {
  return wrap(detail::single_text_field_from_json(text, type_name, field));
}

}  // namespace corvane::api::models
