#pragma once
// Splits the inside of a tag into expression tokens and finds the braces that close it.

#include <cstddef>
#include <string_view>
#include <vector>

#include "handlebars/expression_token.hpp"
#include "handlebars/render_error.hpp"

namespace corvane::handlebars {

enum class TagCloser {
  Double,     // }}   (or ~}})
  Triple,     // }}}  (or }~}})
  Quadruple,  // }}}} of a raw block
};

struct LexedExpression {
  std::vector<ExpressionToken> tokens;  // always ends with an End token
  std::size_t end = 0;                  // offset just after the closing braces
  bool strip_after = false;             // the tag closed with ~
};

// Lexes from `begin` up to the tag's closing braces; `tag_offset` is where the tag opened, for
// the error when it never closes.
tl::expected<LexedExpression, RenderError> lex_expression(std::string_view source, std::size_t begin,
                                                          TagCloser closer, std::size_t tag_offset);

}  // namespace corvane::handlebars
