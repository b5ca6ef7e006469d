#pragma once
// Walks a compiled template against a context and produces the text.

#include <string>
#include <string_view>

#include "document/value.hpp"
#include "handlebars/render_budget.hpp"
#include "handlebars/render_error.hpp"
#include "handlebars/template_tree.hpp"

namespace corvane::handlebars {

// `source` is the text the tree was compiled from (its views point into it; errors locate in it).
// The rendering spends from `budget` what it produced and did, also when it fails.
tl::expected<std::string, RenderError> render_tree(std::string_view source, const Program& root,
                                                   const document::Value& context, RenderBudget& budget);

}  // namespace corvane::handlebars
