/*
 * Recursive descent over one tag's tokens, driven by a single cursor that the methods share. Each
 * method consumes what it recognises and leaves the cursor on the first token it does not. A call
 * is read in a fixed order: head, positional arguments, key=value arguments, block parameters.
 * Parentheses recurse back into the same call reader with a depth count. Errors come back as
 * values, so the first one ends the parse. Nested calls are checked against the helper table here;
 * the outermost one is returned without that check, since its CallUse is not known at this level.
 */
#include "handlebars/expression_parser.hpp"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "handlebars/helper_table.hpp"
#include "handlebars/nesting_limit.hpp"

namespace corvane::handlebars {
namespace {

using Kind = ExpressionTokenKind;
using document::Value;

// Separator counts as a start although no valid path begins with one: it sends input such as `/a`
// into expression(), which reports an invalid path instead of a stray token.
bool starts_expression(Kind kind) {
  switch (kind) {
    case Kind::Identifier:
    case Kind::SegmentLiteral:
    case Kind::Data:
    case Kind::OpenParen:
    case Kind::String:
    case Kind::Number:
    case Kind::True:
    case Kind::False:
    case Kind::Null:
    case Kind::Undefined:
    case Kind::Separator: return true;
    default: return false;
  }
}

// `text` must not be empty. "-5" becomes a signed integer and "42" an unsigned one, while "1.5"
// skips both attempts. "18446744073709551616" is one past the unsigned range, so from_chars
// reports an error and control falls through to the double.
Value number_value(std::string_view text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.find('.') == std::string_view::npos) {
    if (text.front() == '-') {
      std::int64_t integer = 0;
      if (std::from_chars(first, last, integer).ec == std::errc{}) return Value::integer(integer);
    } else {
      std::uint64_t integer = 0;
      if (std::from_chars(first, last, integer).ec == std::errc{}) return Value::unsigned_integer(integer);
    }
  }
  // Fractions, and integers too large for 64 bits, are doubles as in JavaScript.
  double number = 0;
  std::from_chars(first, last, number);
  return Value::floating(number);
}

// A literal where a name is expected names the property with its text: {{"odd key"}}.
PathExpression literal_as_path(const ExpressionToken& token) {
  PathExpression path;
  // Quotes are gone from a string's value, and the other literals use their source, so {{12}}
  // looks up "12". The text stays one segment: {{"a.b"}} is not split at the dot.
  std::string name = token.kind == Kind::String ? token.value : std::string(token.source);
  path.segments.push_back(name);
  path.original = std::move(name);
  return path;
}

// Keeps views only, so the template and the token array must outlive the parser. Every token's
// source must point into that same template, because path() does pointer arithmetic between the
// two.
class ExpressionParser {
 public:
  ExpressionParser(std::string_view source, std::span<const ExpressionToken> tokens, std::size_t tag_offset)
      : source_(source), tokens_(tokens), tag_offset_(tag_offset) {}

  tl::expected<Call, RenderError> whole_call(bool allow_block_params) {
    auto call = call_body(0, allow_block_params);
    if (!call) return call;
    // call_body also stops at a ')', which at this outermost level has no partner and is reported
    // here.
    if (peek().kind != Kind::End) return unexpected(peek());
    return call;
  }

  tl::expected<std::string, RenderError> closing_name() {
    if (peek().kind == Kind::End) return fail(tag_offset_, "Closing tag without a name");
    auto head = head_expression(0);
    if (!head) return failure(head.error());
    const auto* path = std::get_if<PathExpression>(&*head);
    // A parenthesised head parses without error but yields a Call instead of a path, so it is
    // turned down here.
    if (path == nullptr) return fail(tag_offset_, "Closing tag must name the block it closes");
    if (peek().kind != Kind::End) return unexpected(peek());
    return path->original;
  }

 private:
  const ExpressionToken& peek(std::size_t ahead = 0) const {
    // Clamping to the last token makes any lookahead past the end read End. The token array must
    // hold at least one token, or the subtraction wraps around.
    return tokens_[std::min(next_ + ahead, tokens_.size() - 1)];
  }
  const ExpressionToken& advance() {
    const ExpressionToken& token = peek();
    // The cursor never moves beyond End. The returned reference stays valid after later advances
    // because it points into the caller's array.
    if (next_ < tokens_.size() - 1) ++next_;
    return token;
  }

  tl::unexpected<RenderError> fail(std::size_t offset, std::string description) const {
    return failure(error_at(source_, offset, std::move(description)));
  }
  tl::unexpected<RenderError> unexpected(const ExpressionToken& token) const {
    if (token.kind == Kind::End) return fail(token.offset, "Unexpected end of expression");
    if (token.kind == Kind::CloseParen) return fail(token.offset, "Unexpected ')'");
    return fail(token.offset, fmt::format("Unexpected '{}'", token.source));
  }

  bool at_hash_key() const {
    // A positional `a` and the key in `a=1` begin with the same token, so only the second token of
    // lookahead tells them apart.
    return (peek().kind == Kind::Identifier || peek().kind == Kind::SegmentLiteral) && peek(1).kind == Kind::Equals;
  }

  // Everything up to End or the closing parenthesis, which is left for the caller.
  tl::expected<Call, RenderError> call_body(std::size_t depth, bool allow_block_params) {
    Call call;
    call.offset = peek().offset;
    if (!starts_expression(peek().kind)) {
      if (peek().kind == Kind::End || peek().kind == Kind::CloseParen) {
        // An empty tag is reported where the tag opened, an empty pair of parentheses at the token
        // found in place of a head.
        return fail(depth == 0 ? tag_offset_ : peek().offset, depth == 0 ? "Empty expression" : "Empty subexpression");
      }
      return unexpected(peek());
    }
    auto head = head_expression(depth);
    if (!head) return failure(head.error());
    call.head = std::move(*head);

    // In `f a b=1 c` this loop takes `a` and stops at `b`, the hash loop takes `b=1`, and `c` then
    // triggers the positional argument error below.
    while (starts_expression(peek().kind) && !at_hash_key()) {
      auto param = expression(depth);
      if (!param) return failure(param.error());
      call.params.push_back(std::move(*param));
    }
    while (at_hash_key()) {
      const ExpressionToken& key = advance();
      advance();  // =
      if (!starts_expression(peek().kind)) return unexpected(peek());
      auto value = expression(depth);
      if (!value) return failure(value.error());
      // `[my key]=1` is stored under `my key`, without brackets. Repeated keys are not merged;
      // each is appended in source order.
      call.hash.push_back({key.kind == Kind::SegmentLiteral ? key.value : std::string(key.source), std::move(*value)});
    }
    if (starts_expression(peek().kind)) {
      return fail(peek().offset, "Positional argument after key=value arguments");
    }
    if (peek().kind == Kind::OpenBlockParams) {
      if (!allow_block_params) return fail(peek().offset, "Block parameters (as |…|) belong on a block's opening tag");
      advance();
      while (peek().kind == Kind::Identifier) call.block_params.emplace_back(advance().source);
      // `as ||` fails on the empty list, and `as |a` on the missing second pipe.
      if (call.block_params.empty() || peek().kind != Kind::Pipe) {
        return fail(peek().offset, "Block parameters must be names between pipes: as |item index|");
      }
      advance();
    }
    return call;
  }

  // A literal is a property name only in head position: {{"x"}} looks up x, whereas {{f "x"}}
  // passes the string.
  tl::expected<Expression, RenderError> head_expression(std::size_t depth) {
    switch (peek().kind) {
      case Kind::String:
      case Kind::Number:
      case Kind::True:
      case Kind::False:
      case Kind::Null:
      case Kind::Undefined: return Expression(literal_as_path(advance()));
      default: return expression(depth);
    }
  }

  tl::expected<Expression, RenderError> expression(std::size_t depth) {
    const ExpressionToken& token = peek();
    switch (token.kind) {
      case Kind::OpenParen: return subexpression(depth);
      case Kind::String: advance(); return Expression(LiteralExpression{Value::string(token.value)});
      case Kind::Number: advance(); return Expression(LiteralExpression{number_value(token.source)});
      case Kind::True: advance(); return Expression(LiteralExpression{Value::boolean(true)});
      case Kind::False: advance(); return Expression(LiteralExpression{Value::boolean(false)});
      case Kind::Null: advance(); return Expression(LiteralExpression{Value::null()});
      // The value is null as for `null`; the extra flag is what keeps the two apart.
      case Kind::Undefined: advance(); return Expression(LiteralExpression{Value::null(), true});
      // The cursor moves past `@`, but its offset is passed on so that the path's original text
      // includes it.
      case Kind::Data: advance(); return path(true, token.offset);
      case Kind::Identifier:
      case Kind::SegmentLiteral: return path(false, token.offset);
      case Kind::Separator: return fail(token.offset, fmt::format("Invalid path starting with '{}'", token.source));
      default: return unexpected(token);
    }
  }

  tl::expected<Expression, RenderError> subexpression(std::size_t depth) {
    const ExpressionToken& open = advance();
    // The outermost call has depth 0, so 128 nested parentheses are accepted and the 129th fails.
    // The test comes before the recursion, which bounds the stack use.
    if (depth + 1 > kMaxNesting) {
      return fail(open.offset, fmt::format("Subexpressions nest deeper than {} levels", kMaxNesting));
    }
    auto call = call_body(depth + 1, false);
    if (!call) return failure(call.error());
    if (peek().kind != Kind::CloseParen) {
      if (peek().kind == Kind::End) return fail(open.offset, "Unclosed subexpression: missing ')'");
      return unexpected(peek());
    }
    advance();
    // Checked as a value, so `(if x)` is refused for lacking a block, while `(name)` without
    // arguments passes as a plain lookup.
    if (auto problem = check_call(*call, CallUse::Value)) return fail(open.offset, std::move(*problem));
    return Expression(std::make_unique<Call>(std::move(*call)));
  }

  // Segments joined by . or /; `this`, `.` and `..` may only lead.
  tl::expected<Expression, RenderError> path(bool data, std::size_t start) {
    PathExpression result;
    result.data = data;
    // `end` marks one past the last character consumed, separators included, so a failing `a.` is
    // quoted as 'a.' in the message.
    const char* end = source_.data() + start + (data ? 1 : 0);
    while (true) {
      const ExpressionToken& segment = peek();
      if (segment.kind != Kind::Identifier && segment.kind != Kind::SegmentLiteral) {
        return fail(segment.offset, fmt::format("Invalid path '{}'", std::string_view(source_.data() + start, end)));
      }
      advance();
      end = segment.source.data() + segment.source.size();
      const bool literal = segment.kind == Kind::SegmentLiteral;
      const std::string_view name = segment.source;
      // `[this]` and `[..]` are exempt: brackets turn these words into ordinary property names.
      if (!literal && (name == ".." || name == "." || name == "this")) {
        if (!result.segments.empty()) {
          return fail(segment.offset, fmt::format("Invalid path: '{}' may only start a path", name));
        }
        if (name == "..") {
          // `../../b` counts two parents and leaves the single segment `b`; `a/../b` has already
          // been refused because a segment came first.
          ++result.parent_depth;
        } else {
          result.explicit_this = true;
        }
      } else {
        result.segments.push_back(literal ? segment.value : std::string(name));
      }
      if (peek().kind != Kind::Separator) break;
      end = peek().source.data() + 1;
      advance();
    }
    // `@../index` is accepted, but `@..` and `@this` supply no segment and fail here.
    if (data && result.segments.empty()) return fail(start, "Invalid data path: a name must follow '@'");
    // Copied from the template rather than rebuilt from the segments, so brackets and the choice
    // of `.` or `/` survive as written.
    result.original.assign(source_.data() + start, end);
    return Expression(std::move(result));
  }

  std::string_view source_;
  std::span<const ExpressionToken> tokens_;
  std::size_t tag_offset_;
  std::size_t next_ = 0;
};

}  // namespace

tl::expected<Call, RenderError> parse_call(std::string_view source, std::span<const ExpressionToken> tokens,
                                           bool allow_block_params, std::size_t tag_offset) {
  return ExpressionParser(source, tokens, tag_offset).whole_call(allow_block_params);
}

tl::expected<std::string, RenderError> parse_closing_name(std::string_view source,
                                                          std::span<const ExpressionToken> tokens,
                                                          std::size_t tag_offset) {
  return ExpressionParser(source, tokens, tag_offset).closing_name();
}

}  // namespace corvane::handlebars
