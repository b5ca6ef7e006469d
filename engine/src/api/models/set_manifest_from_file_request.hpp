/*
 * Holds the record for loading a manifest by path and its two readers, one for a value already
 * parsed, in a given read mode, and one for JSON text; both fail unless the field is there.
 */
#pragma once
// The body of POST /api/manifest/file: {"path": "..."} (or ["..."]).

#include <string>
#include <string_view>

#include "document/read_error.hpp"
#include "document/typed_reader.hpp"
#include "document/value.hpp"

namespace corvane::api::models {

struct SetManifestFromFileRequest {
  std::string path;

  friend bool operator==(const SetManifestFromFileRequest&, const SetManifestFromFileRequest&) = default;
};

document::ReadResult<SetManifestFromFileRequest> read_set_manifest_from_file_request(
    const document::Value& value, document::ReadMode mode);
document::ReadResult<SetManifestFromFileRequest> set_manifest_from_file_request_from_json(std::string_view text);

}  // namespace corvane::api::models
