#pragma once
// The handlers of the two routes that publish the API document.

#include "http/handler.hpp"
#include "document/value.hpp"

namespace corvane::api::openapi {

// Both render `document` (ApiDoc::openapi()) now, when the router is built, and serve it from memory.
// GET /api/openapi.json: the document as compact JSON.
http::Handler openapi_json_handler(const document::Value& document);
// GET /api/docs: the reference page.
http::Handler docs_page_handler(const document::Value& document);

}  // namespace corvane::api::openapi
