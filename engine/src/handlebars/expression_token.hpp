#pragma once
// The words inside a tag: names, separators, literals and punctuation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::handlebars {

enum class ExpressionTokenKind : std::uint8_t {
  Identifier,       // a name, also `this`, `.` and `..`
  SegmentLiteral,   // [any name]
  Separator,        // . or / between path segments
  Data,             // @
  OpenParen,
  CloseParen,
  String,
  Number,
  True,
  False,
  Null,
  Undefined,
  Equals,
  OpenBlockParams,  // as |
  Pipe,
  End,              // the tag's closing braces
};

struct ExpressionToken {
  ExpressionTokenKind kind = ExpressionTokenKind::End;
  std::string_view source;  // the characters as written
  std::string value;        // String and SegmentLiteral: the content with escapes resolved
  std::size_t offset = 0;   // in the template
};

}  // namespace corvane::handlebars
