#include "handlebars/render.hpp"

#include <exception>

#include "handlebars/renderer.hpp"
#include "handlebars/scanner.hpp"
#include "handlebars/template_parser.hpp"
#include "handlebars/whitespace_control.hpp"

namespace corvane::handlebars {

tl::expected<std::string, RenderError> render(std::string_view template_text, const document::Value& context,
                                              RenderBudget& budget) {
  // Most values hold no template at all.
  if (template_text.find("{{") == std::string_view::npos) return std::string(template_text);
  try {
    auto tokens = scan(template_text);
    if (!tokens) return failure(tokens.error());
    apply_whitespace_control(*tokens);
    auto tree = parse_template(template_text, *tokens);
    if (!tree) return failure(tree.error());
    return render_tree(template_text, *tree, context, budget);
  } catch (const std::exception& e) {
    // Only allocation can throw here (a huge output); it must not escape the engine's error values.
    return failure(RenderError{std::string("Rendering failed: ") + e.what(), {}});
  }
}

}  // namespace corvane::handlebars

namespace corvane::handlebars {

tl::expected<std::string, RenderError> render(std::string_view template_text, const document::Value& context) {
  RenderBudget budget;
  return render(template_text, context, budget);
}

}  // namespace corvane::handlebars
