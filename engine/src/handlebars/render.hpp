#pragma once
// Renders handlebars templates against a context value. Each call compiles the text afresh; no
// partials or helpers can be registered, only the built-in helpers and {{#*inline}} partials exist.
// Missing values render as empty text and double-brace substitutions are HTML-escaped.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "document/value.hpp"
#include "handlebars/render_budget.hpp"
#include "handlebars/render_error.hpp"

namespace corvane::handlebars {

// Spends from `budget`; a rendering that would go past it fails (a text without "{{" is returned
// as it is and spends nothing).
tl::expected<std::string, RenderError> render(std::string_view template_text, const document::Value& context,
                                              RenderBudget& budget);

// With a budget of its own, of the default limits.
tl::expected<std::string, RenderError> render(std::string_view template_text, const document::Value& context);

}  // namespace corvane::handlebars
