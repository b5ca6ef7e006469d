#pragma once
// A manifest wrapped in an object, {"manifest": {...}}. Only the API document describes it: POST
// /api/manifest takes the manifest document itself, so no route reads this shape.

#include "manifest/manifest.hpp"

namespace corvane::api::models {

struct SetManifestRequest {
  ::corvane::manifest::Manifest manifest;

  friend bool operator==(const SetManifestRequest&, const SetManifestRequest&) = default;
};

}  // namespace corvane::api::models
