#pragma once
// The engine's description of its own REST API, an OpenAPI 3.1 document.

#include "utils/document/value.hpp"

namespace corvane::api::openapi {

class ApiDoc {
 public:
  // Built anew on every call from constants: no inputs, no failure.
  static utils::document::Value openapi();
};

}  // namespace corvane::api::openapi
