#pragma once
// Walks a compiled template against a context and produces the text.

#include <string>
#include <string_view>

#include "utils/document/value.hpp"
#include "utils/handlebars/render_error.hpp"
#include "utils/handlebars/template_tree.hpp"

namespace corvane::utils::handlebars {

// `source` is the text the tree was compiled from (its views point into it; errors locate in it).
tl::expected<std::string, RenderError> render_tree(std::string_view source, const Program& root,
                                                   const document::Value& context);

}  // namespace corvane::utils::handlebars
