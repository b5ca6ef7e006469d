#pragma once
// The body of POST /api/manifest/file: {"path": "..."} (or ["..."]).

#include <string>
#include <string_view>

#include "utils/document/read_error.hpp"
#include "utils/document/typed_reader.hpp"
#include "utils/document/value.hpp"

namespace corvane::api::models {

struct SetManifestFromFileRequest {
  std::string path;

  friend bool operator==(const SetManifestFromFileRequest&, const SetManifestFromFileRequest&) = default;
};

utils::document::ReadResult<SetManifestFromFileRequest> read_set_manifest_from_file_request(
    const utils::document::Value& value, utils::document::ReadMode mode);
utils::document::ReadResult<SetManifestFromFileRequest> set_manifest_from_file_request_from_json(std::string_view text);

}  // namespace corvane::api::models
