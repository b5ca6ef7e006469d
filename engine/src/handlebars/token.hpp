#pragma once
// A piece of a scanned template: literal text, or one tag with its lexed expression.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "handlebars/expression_token.hpp"

namespace corvane::handlebars {

enum class TokenKind : std::uint8_t {
  Text,
  Mustache,        // {{x}}
  Unescaped,       // {{{x}}} or {{& x}}
  BlockOpen,       // {{#x}}
  InverseOpen,     // {{^x}}
  Else,            // {{else}}, {{^}} or {{else x}} (the expression then holds x)
  Close,           // {{/x}}
  Partial,         // {{> x}}
  PartialBlock,    // {{#> x}}
  DecoratorBlock,  // {{#*x}}
  Decorator,       // {{*x}}
  Comment,         // {{! }} and {{!-- --}}
  RawOpen,         // {{{{x}}}}
  RawClose,        // {{{{/x}}}}
};

struct Token {
  TokenKind kind = TokenKind::Text;
  std::size_t begin = 0;  // offset of the first character in the template
  std::size_t end = 0;    // offset after the last one
  std::string_view text;  // Text: the content, narrowed by whitespace control
  bool strip_before = false;  // {{~
  bool strip_after = false;   // ~}}
  std::vector<ExpressionToken> expression;  // tags that hold one; ends with an End token
  std::string_view indent;  // a partial alone on its line: the blanks before it, to indent its lines
};

}  // namespace corvane::handlebars
