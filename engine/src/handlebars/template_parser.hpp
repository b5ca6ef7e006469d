#pragma once
// Builds the template tree from the scanned tokens: pairs block tags with their closing tags and
// {{else}} branches, collects inline partials, and checks every call against the helper table.

#include <string_view>
#include <vector>

#include "handlebars/render_error.hpp"
#include "handlebars/template_tree.hpp"
#include "handlebars/token.hpp"

namespace corvane::handlebars {

tl::expected<Program, RenderError> parse_template(std::string_view source, const std::vector<Token>& tokens);

}  // namespace corvane::handlebars
