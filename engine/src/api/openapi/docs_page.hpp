#pragma once
// The API reference page: a fixed HTML text that carries the document for the reference viewer,
// whose script comes from a public CDN at a pinned version with its integrity hash.

#include <string>
#include <string_view>

#include "document/value.hpp"

namespace corvane::api::openapi {

// The npm package's dist/browser/standalone.js; the hash is of that file.
inline constexpr std::string_view viewer_script_url =
    "https://cdn.jsdelivr.net/npm/@scalar/api-reference@1.82.1/dist/browser/standalone.js";
inline constexpr std::string_view viewer_script_integrity =
    "sha384-3llXraiLKrfG/eL4517CCzYH4wdaQ+bXhZeTcZKnEyJUu2vwIdsFBOVMa3m5lD4h";

// The page with `document` as compact JSON in place of every "$spec" of the template.
std::string render_docs_page(const document::Value& document);

// The document as compact JSON that cannot end the script element holding it: every "<" is
// written as \u003c, which JSON reads back as the same character.
std::string script_safe_json(const document::Value& document);

}  // namespace corvane::api::openapi
