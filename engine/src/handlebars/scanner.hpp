#pragma once
// Cuts a template into text and tags: finds every {{ (minding \{{ escapes), comments and raw
// blocks, and lexes each tag's expression.

#include <string_view>
#include <vector>

#include "handlebars/render_error.hpp"
#include "handlebars/token.hpp"

namespace corvane::handlebars {

tl::expected<std::vector<Token>, RenderError> scan(std::string_view source);

}  // namespace corvane::handlebars
