#pragma once
// The handlers of the two routes that publish the API document.

#include "http/handler.hpp"

namespace corvane::api::openapi {

// GET /api/openapi.json: the document as compact JSON, rendered now, when the router is built,
// and served from memory.
http::Handler openapi_json_handler();
// GET /api/docs: the reference page, rendered now, when the router is built, and served from memory.
http::Handler docs_page_handler();

}  // namespace corvane::api::openapi
