#pragma once
// The engine's description of its own REST API, an OpenAPI 3.1 document.

#include "document/value.hpp"

namespace corvane::api::openapi {

class ApiDoc {
 public:
  // Built anew on every call from constants: no inputs, no failure.
  static document::Value openapi();
};

}  // namespace corvane::api::openapi
