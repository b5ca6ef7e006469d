/*
 * Reads the manifest-by-path request from a parsed value or from JSON text, both by way of the
 * shared single-field reader.
 */
#include "api/models/set_manifest_from_file_request.hpp"

#include "api/models/single_text_request.hpp"

namespace corvane::api::models {

namespace {

// Shown in the read errors, so a change here changes their wording.
constexpr std::string_view type_name = "SetManifestFromFileRequest";
constexpr std::string_view field = "path";

// A read error passes through with its content kept; the text is taken as it is, with no check
// that it names a file.
document::ReadResult<SetManifestFromFileRequest> wrap(document::ReadResult<std::string> path) {
  if (!path) return document::read_failure(std::move(path.error()));
  SetManifestFromFileRequest request;
  request.path = std::move(*path);
  return request;
}

}  // namespace

document::ReadResult<SetManifestFromFileRequest> read_set_manifest_from_file_request(
    const document::Value& value, document::ReadMode mode) {
  return wrap(detail::read_single_text_field(value, mode, type_name, field));
}

document::ReadResult<SetManifestFromFileRequest> set_manifest_from_file_request_from_json(std::string_view text) {
  return wrap(detail::single_text_field_from_json(text, type_name, field));
}

}  // namespace corvane::api::models
