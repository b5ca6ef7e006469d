/*
 * Splits the inside of one template tag into tokens, from a start position up to the closer that
 * fits the tag. run() loops: it skips white space, asks try_close() whether the tag ends here, and
 * otherwise appends what next_token() returns. Tokenizing depends on context, since next_token()
 * looks at the token before to tell a separating dot from a dot that is a name, and a name from a
 * number. The first error ends the run; on success the list finishes with an empty End token, and
 * `end` points just past the closer.
 */
#include "handlebars/expression_lexer.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

namespace corvane::handlebars {
namespace {

using Kind = ExpressionTokenKind;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  // Bytes of multi-byte UTF-8 characters all count as name characters, so a non-ASCII name stays
  // whole without being decoded.
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (is_space(c)) return false;
  switch (c) {
    case '!': case '"': case '#': case '%': case '&': case '\'': case '(': case ')': case '*':
    case '+': case ',': case '.': case '/': case ';': case '<': case '=': case '>': case '@':
    case '[': case '\\': case ']': case '^': case '`': case '{': case '|': case '}': case '~':
      return false;
    default:
      return true;
  }
}

// What may directly follow a name.
bool ends_identifier(char c) {
  return is_space(c) || c == '=' || c == '~' || c == '}' || c == '/' || c == '.' || c == ')' || c == '|';
}

// What may directly follow a number or a keyword literal.
bool ends_literal(char c) { return is_space(c) || c == '~' || c == '}' || c == ')'; }

// Accepts an optional minus, digits, and optionally a dot with digits after it: 12 and -1.5 pass;
// a lone minus, .5 and 1. do not.
bool is_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t integer_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == integer_start) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  const std::size_t fraction_start = ++i;
  while (i < text.size() && is_digit(text[i])) ++i;
  return i > fraction_start && i == text.size();
}

std::string describe(char c) {
  if (static_cast<unsigned char>(c) < 0x20) return fmt::format("character {:#04x}", static_cast<unsigned>(c));
  return fmt::format("'{}'", c);
}

class ExpressionLexer {
 public:
  ExpressionLexer(std::string_view source, std::size_t begin, TagCloser closer, std::size_t tag_offset)
      : source_(source), pos_(begin), closer_(closer), tag_offset_(tag_offset) {}

  tl::expected<LexedExpression, RenderError> run() {
    LexedExpression result;
    while (true) {
      while (pos_ < source_.size() && is_space(source_[pos_])) ++pos_;
      if (pos_ >= source_.size()) return fail(tag_offset_, "Unclosed expression");
      // Must come before next_token(), which has no token for } or ~. The outer optional says
      // whether the tag ends or fails here, the Status inside says which.
      if (auto close = try_close(result)) {
        if (!*close) return failure(close->error());
        result.tokens.push_back({Kind::End, source_.substr(pos_, 0), {}, pos_});
        result.end = pos_ + close_length_;
        return result;
      }
      auto token = next_token(result.tokens);
      if (!token) return failure(token.error());
      result.tokens.push_back(std::move(*token));
    }
  }

 private:
  tl::unexpected<RenderError> fail(std::size_t offset, std::string description) const {
    return failure(error_at(source_, offset, std::move(description)));
  }

  bool starts_with(std::string_view text) const { return source_.substr(pos_).starts_with(text); }
  char at(std::size_t pos) const { return pos < source_.size() ? source_[pos] : '\0'; }

  // Empty when no closer starts here; an error for a stray } or ~.
  std::optional<Status> try_close(LexedExpression& result) {
    const char c = source_[pos_];
    if (c != '}' && c != '~') return std::nullopt;
    switch (closer_) {
      case TagCloser::Double:
        if (starts_with("~}}")) return closed(result, 3, true);
        if (starts_with("}}")) return closed(result, 2, false);
        break;
      case TagCloser::Triple:
        // The order matters: }}} also starts with }}, so the error for a closer that is too short
        // must be tested last.
        if (starts_with("}~}}")) return closed(result, 4, true);
        if (starts_with("}}}")) return closed(result, 3, false);
        if (starts_with("}}")) return Status(fail(pos_, "Expected '}}}' to close '{{{'"));
        break;
      case TagCloser::Quadruple:
        if (starts_with("}}}}")) return closed(result, 4, false);
        if (starts_with("}}")) return Status(fail(pos_, "Expected '}}}}' to close '{{{{'"));
        break;
    }
    // A lone brace with no closing pair anywhere after it: the tag simply never closes.
    if (source_.find("}}", pos_) == std::string_view::npos) return Status(fail(tag_offset_, "Unclosed expression"));
    return Status(fail(pos_, fmt::format("Unexpected {}", describe(c))));
  }

  std::optional<Status> closed(LexedExpression& result, std::size_t length, bool strip) {
    close_length_ = length;
    result.strip_after = strip;
    return Status{};
  }

  ExpressionToken take(Kind kind, std::size_t length) {
    ExpressionToken token{kind, source_.substr(pos_, length), {}, pos_};
    pos_ += length;
    return token;
  }

  // After a separator or @ only a name can follow: `items.0` is the item, not a number.
  static bool inside_path(const std::vector<ExpressionToken>& before) {
    return !before.empty() && (before.back().kind == Kind::Separator || before.back().kind == Kind::Data);
  }

  bool follows_segment(const std::vector<ExpressionToken>& before) const {
    if (before.empty()) return false;
    const ExpressionToken& last = before.back();
    const bool segment = last.kind == Kind::Identifier || last.kind == Kind::SegmentLiteral;
    // True only without a gap: `user` at offset 0 ends at 4, so a dot at 4 is glued to it, while
    // in `user .` the dot at 5 is not.
    return segment && last.offset + last.source.size() == pos_;
  }

  tl::expected<ExpressionToken, RenderError> next_token(const std::vector<ExpressionToken>& before) {
    const char c = source_[pos_];
    switch (c) {
      case '(': return take(Kind::OpenParen, 1);
      case ')': return take(Kind::CloseParen, 1);
      case '=': return take(Kind::Equals, 1);
      case '|': return take(Kind::Pipe, 1);
      case '@': return take(Kind::Data, 1);
      case '/': return take(Kind::Separator, 1);
      case '"':
      case '\'': return quoted(c, Kind::String, c);
      case '[': return quoted('[', Kind::SegmentLiteral, ']');
      case '.':
        // Glued to a name, a dot separates (`user.` is a broken path, not `user` and `this`).
        if (follows_segment(before)) return take(Kind::Separator, 1);
        // `..` is one name, and a lone dot before a delimiter or the end, as in `./name`, is a
        // name as well. Two dots must be tested first, since a dot also counts in ends_identifier.
        if (at(pos_ + 1) == '.') return take(Kind::Identifier, 2);
        if (pos_ + 1 >= source_.size() || ends_identifier(at(pos_ + 1))) return take(Kind::Identifier, 1);
        return take(Kind::Separator, 1);
      default: break;
    }
    // In `items.0` or `a.true` the part after the separator skips the number, keyword and `as`
    // checks.
    if (!inside_path(before)) {
      if (is_digit(c) || (c == '-' && is_digit(at(pos_ + 1)))) {
        // For `1=` nothing comes back, and the digit is read below as an ordinary name.
        if (auto number = number_token()) return std::move(*number);
      }
      for (const auto& [word, kind] : kKeywords) {
        if (starts_with(word) && (pos_ + word.size() >= source_.size() || ends_literal(at(pos_ + word.size())))) {
          return take(kind, word.size());
        }
      }
      // `as` opens block parameters only with white space and a pipe after it. The token covers
      // all of that: for `as |`, `after` is pos_ + 3 and the length 4. Otherwise, as in `assign`
      // or a bare `as`, it is read as a plain name.
      if (starts_with("as")) {
        std::size_t after = pos_ + 2;
        while (after < source_.size() && is_space(source_[after])) ++after;
        if (after > pos_ + 2 && at(after) == '|') return take(Kind::OpenBlockParams, after + 1 - pos_);
      }
    }
    if (!is_identifier_char(c)) return fail(pos_, fmt::format("Unexpected {}", describe(c)));
    std::size_t end = pos_;
    while (end < source_.size() && is_identifier_char(source_[end])) ++end;
    // A name has to end at a delimiter, so `foo(` is rejected at the parenthesis instead of
    // splitting into two tokens.
    if (end < source_.size() && !ends_identifier(source_[end])) {
      return fail(end, fmt::format("Unexpected {} after '{}'", describe(source_[end]), source_.substr(pos_, end - pos_)));
    }
    return take(Kind::Identifier, end - pos_);
  }

  // A number literal, an error for a word that starts like one but is not, or nothing when the
  // word is a hash key such as `1=`.
  std::optional<tl::expected<ExpressionToken, RenderError>> number_token() {
    std::size_t end = pos_;
    while (end < source_.size()) {
      const char c = source_[end];
      if (is_space(c) || c == '}' || c == '~' || c == ')' || c == '(' || c == '=' || c == '|') break;
      ++end;
    }
    if (at(end) == '=') return std::nullopt;
    const std::string_view word = source_.substr(pos_, end - pos_);
    // The scan took the whole word, so `12abc` is reported as one bad number rather than read as
    // 12 followed by a name.
    if (!is_number(word)) return fail(pos_, fmt::format("Invalid number literal '{}'", word));
    return take(Kind::Number, end - pos_);
  }

  // A string in quotes or a [segment literal]; a backslash escapes the closing character (and,
  // in a segment literal, itself).
  tl::expected<ExpressionToken, RenderError> quoted(char open, Kind kind, char close) {
    const std::size_t start = pos_;
    std::string value;
    std::size_t i = pos_ + 1;
    while (i < source_.size() && source_[i] != close) {
      // `[a\]b]` gives a]b. at() returns a null character past the end, which matches neither
      // test, so stepping over the backslash stays inside the source. Other backslashes are kept
      // as they stand.
      if (source_[i] == '\\' && (at(i + 1) == close || (kind == Kind::SegmentLiteral && at(i + 1) == '\\'))) ++i;
      value += source_[i];
      ++i;
    }
    if (i >= source_.size()) {
      return fail(start, kind == Kind::String ? fmt::format("Unterminated string literal starting with {}", open)
                                              : std::string("Unterminated segment literal '['"));
    }
    // The token's source keeps the delimiters and backslashes while its value is unescaped;
    // follows_segment() needs the full length to find where the token ended.
    ExpressionToken token{kind, source_.substr(start, i + 1 - start), std::move(value), start};
    pos_ = i + 1;
    return token;
  }

  static constexpr std::pair<std::string_view, Kind> kKeywords[] = {
      {"true", Kind::True}, {"false", Kind::False}, {"null", Kind::Null}, {"undefined", Kind::Undefined}};

  std::string_view source_;
  std::size_t pos_;
  TagCloser closer_;
  std::size_t tag_offset_;
  // Set by closed() and read by run() to step past the closer.
  std::size_t close_length_ = 0;
};

}  // namespace

tl::expected<LexedExpression, RenderError> lex_expression(std::string_view source, std::size_t begin,
                                                          TagCloser closer, std::size_t tag_offset) {
  return ExpressionLexer(source, begin, closer, tag_offset).run();
}

}  // namespace corvane::handlebars
