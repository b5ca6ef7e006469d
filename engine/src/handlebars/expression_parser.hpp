#pragma once
// Turns a tag's expression tokens into the call it makes, and checks every subexpression in it
// against the helper table.

#include <span>
#include <string>
#include <string_view>

#include "handlebars/expression_token.hpp"
#include "handlebars/render_error.hpp"
#include "handlebars/template_tree.hpp"

namespace corvane::handlebars {

// `head params key=value` and, when `allow_block_params`, `as |a b|`. `tokens` ends with End.
tl::expected<Call, RenderError> parse_call(std::string_view source, std::span<const ExpressionToken> tokens,
                                           bool allow_block_params, std::size_t tag_offset);

// The name in a closing tag such as {{/if}}, as written.
tl::expected<std::string, RenderError> parse_closing_name(std::string_view source,
                                                          std::span<const ExpressionToken> tokens,
                                                          std::size_t tag_offset);

}  // namespace corvane::handlebars
