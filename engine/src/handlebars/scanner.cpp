/*
 * Splits a template into a flat list of tokens in source order. run finds the next {{, emits the
 * text before it and leaves the rest to tag, which returns the offset where the search goes on. A
 * tag gives one token, while a raw block gives an opening, its text if there is some, and a
 * closing. Tokens hold views of the source, which must outlive them. The first failure ends the
 * scan and no tokens are returned.
 */
#include "handlebars/scanner.hpp"

#include <fmt/format.h>

#include "handlebars/expression_lexer.hpp"

namespace corvane::handlebars {
namespace {

bool is_name_char(char c) {
  // Bytes of multi-byte UTF-8 characters all count as name characters. The cast is needed because
  // a plain char may be signed, and such bytes would then compare as negative.
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '$' || c == ':' || c == '?';
}

class Scanner {
 public:
  explicit Scanner(std::string_view source) : source_(source) {}

  tl::expected<std::vector<Token>, RenderError> run() {
    std::size_t text_start = 0;
    std::size_t search_from = 0;
    while (true) {
      const std::size_t open = source_.find("{{", search_from);
      if (open == std::string_view::npos) {
        add_text(text_start, source_.size());
        return std::move(tokens_);
      }
      // Looking no further back than text_start keeps a backslash that belongs to the previous tag
      // from escaping this one.
      const bool escaped = open > text_start && source_[open - 1] == '\\';
      const bool backslash_escaped = escaped && open - 1 > text_start && source_[open - 2] == '\\';
      if (escaped && !backslash_escaped) {
        // \{{ is a literal {{: the text goes on from the braces, without the backslash.
        add_text(text_start, open - 1);
        // The search skips these two braces, or it would find them again. In a\{{b}} the text "a"
        // is emitted, and the next text starts at the braces and runs on to the next real tag.
        text_start = open;
        search_from = open + 2;
        continue;
      }
      // \\{{ is one literal backslash followed by a real tag.
      add_text(text_start, backslash_escaped ? open - 1 : open);
      // Text is emitted before the tag is scanned, which keeps the tokens in source order. For
      // a\\{{b}} that text is "a\", with one of the two backslashes left out.
      auto end = tag(open);
      if (!end) return failure(end.error());
      text_start = search_from = *end;
    }
  }

 private:
  tl::unexpected<RenderError> fail(std::size_t offset, std::string description) const {
    return failure(error_at(source_, offset, std::move(description)));
  }

  void add_text(std::size_t begin, std::size_t end) {
    // Nothing is emitted between adjacent tags, so two tags can be neighbours in the list.
    if (end <= begin) return;
    Token token;
    token.kind = TokenKind::Text;
    token.begin = begin;
    token.end = end;
    token.text = source_.substr(begin, end - begin);
    tokens_.push_back(std::move(token));
  }

  bool at(std::size_t pos, std::string_view text) const { return source_.substr(pos).starts_with(text); }

  // Scans the tag whose {{ is at `open`; returns the offset after it.
  tl::expected<std::size_t, RenderError> tag(std::size_t open) {
    // Longer openers have to be tried before their prefixes: four braces before three, and below
    // #> and #* before #.
    if (at(open, "{{{{")) return raw_block(open);
    Token token;
    token.begin = open;
    std::size_t pos = open + 2;
    if (at(pos, "~")) {
      token.strip_before = true;
      ++pos;
    }
    // Comments leave before the expression is lexed, as their content need not be a valid
    // expression.
    if (at(pos, "!")) return comment(std::move(token), pos);

    TagCloser closer = TagCloser::Double;
    token.kind = TokenKind::Mustache;
    if (at(pos, "{")) {
      token.kind = TokenKind::Unescaped;
      closer = TagCloser::Triple;
      ++pos;
    } else if (at(pos, "&")) {
      token.kind = TokenKind::Unescaped;
      ++pos;
    } else if (at(pos, "#>")) {
      token.kind = TokenKind::PartialBlock;
      pos += 2;
    } else if (at(pos, "#*")) {
      token.kind = TokenKind::DecoratorBlock;
      pos += 2;
    } else if (at(pos, "#")) {
      token.kind = TokenKind::BlockOpen;
      ++pos;
    } else if (at(pos, "^")) {
      token.kind = TokenKind::InverseOpen;
      ++pos;
    } else if (at(pos, "/")) {
      token.kind = TokenKind::Close;
      ++pos;
    } else if (at(pos, ">")) {
      token.kind = TokenKind::Partial;
      ++pos;
    } else if (at(pos, "*")) {
      token.kind = TokenKind::Decorator;
      ++pos;
    }

    // The closer must match the opener, so the lexer is told which braces end the tag; `open` is
    // passed along as the place of the tag.
    auto lexed = lex_expression(source_, pos, closer, open);
    if (!lexed) return failure(lexed.error());
    token.expression = std::move(lexed->tokens);
    token.strip_after = lexed->strip_after;
    token.end = lexed->end;
    // Has to wait for the lexed expression, since only its tokens tell {{else}} from a value.
    classify_else(token);
    tokens_.push_back(std::move(token));
    return lexed->end;
  }

  // {{^}} and {{else}} separate a block's branches; {{else x}} also opens a chained block.
  static void classify_else(Token& token) {
    auto& expression = token.expression;
    // A lone token is the end marker, so {{^}} is a separator while {{^x}} opens an inverted
    // block.
    if (token.kind == TokenKind::InverseOpen && expression.size() == 1) {
      token.kind = TokenKind::Else;
      return;
    }
    if (token.kind != TokenKind::Mustache || expression.front().kind != ExpressionTokenKind::Identifier ||
        expression.front().source != "else") {
      return;
    }
    // An identifier is followed at least by the end marker, so index 1 exists. Before a separator
    // or an equals sign, "else" is part of a longer expression and the tag stays a mustache.
    const ExpressionTokenKind next = expression[1].kind;
    if (next == ExpressionTokenKind::Separator || next == ExpressionTokenKind::Equals) return;
    token.kind = TokenKind::Else;
    // Without its keyword {{else}} is left with the end marker alone, the same shape as {{^}}, and
    // {{else if b}} reads like the opening of an if block.
    expression.erase(expression.begin());
  }

  tl::expected<std::size_t, RenderError> comment(Token token, std::size_t bang) {
    token.kind = TokenKind::Comment;
    if (at(bang, "!--")) {
      // A long comment ends only at --}}, so it may hold }} and whole tags.
      for (std::size_t dashes = source_.find("--", bang + 3); dashes != std::string_view::npos;
           dashes = source_.find("--", dashes + 1)) {
        if (at(dashes + 2, "}}") || at(dashes + 2, "~}}")) {
          token.strip_after = at(dashes + 2, "~");
          // Five characters for --~}} and four for --}}.
          token.end = dashes + (token.strip_after ? 5 : 4);
          tokens_.push_back(std::move(token));
          return tokens_.back().end;
        }
      }
      return fail(token.begin, "Unclosed comment");
    }
    // A short comment ends at the first }}, whatever stands before it.
    const std::size_t close = source_.find("}}", bang + 1);
    if (close == std::string_view::npos) return fail(token.begin, "Unclosed comment");
    token.strip_after = close > bang + 1 && source_[close - 1] == '~';
    token.end = close + 2;
    tokens_.push_back(std::move(token));
    return close + 2;
  }

  // {{{{name args}}}} text {{{{/name}}}}: the text is copied as written. Raw tags inside it
  // nest, so a raw block can show another one.
  tl::expected<std::size_t, RenderError> raw_block(std::size_t open) {
    auto lexed = lex_expression(source_, open + 4, TagCloser::Quadruple, open);
    if (!lexed) return failure(lexed.error());
    const ExpressionToken& head = lexed->tokens.front();
    // Copied out before the tokens are moved into the opening token. A head that is not an
    // identifier leaves the name empty, which no closing tag can match, since those need at least
    // one character.
    const std::string_view name = head.kind == ExpressionTokenKind::Identifier ? head.source : std::string_view{};
    Token opening;
    opening.kind = TokenKind::RawOpen;
    opening.begin = open;
    opening.end = lexed->end;
    opening.expression = std::move(lexed->tokens);
    tokens_.push_back(std::move(opening));

    // The number of inner raw blocks now open. Only the closing tag met at depth 0 ends this block
    // and has its name compared; inner ones just lower the count.
    std::size_t depth = 0;
    std::size_t search_from = lexed->end;
    while (true) {
      const std::size_t tag = source_.find("{{{{", search_from);
      if (tag == std::string_view::npos) return fail(open, "Unclosed raw block");
      if (at(tag + 4, "/")) {
        std::size_t name_end = tag + 5;
        while (name_end < source_.size() && is_name_char(source_[name_end])) ++name_end;
        if (name_end > tag + 5 && at(name_end, "}}}}")) {
          if (depth == 0) {
            const std::string_view closing_name = source_.substr(tag + 5, name_end - tag - 5);
            if (closing_name != name) {
              // fmt halves the doubled braces, so the message shows {{{{/name}}}}.
              return fail(tag, fmt::format("Mismatched closing tag: expected {{{{{{{{/{}}}}}}}}}, found {{{{{{{{/{}}}}}}}}}",
                                           name, closing_name));
            }
            return raw_close(lexed->end, tag, name_end);
          }
          --depth;
          search_from = name_end + 4;
          continue;
        }
        // A {{{{/ without a proper name and }}}} after it is ordinary content.
        search_from = tag + 4;
        continue;
      }
      const std::size_t inner_close = source_.find("}}}}", tag + 4);
      // Without a later }}}} there can be no closing tag either; stopping here keeps this linear.
      if (inner_close == std::string_view::npos) return fail(open, "Unclosed raw block");
      ++depth;
      search_from = inner_close + 4;
    }
  }

  std::size_t raw_close(std::size_t content_begin, std::size_t tag, std::size_t name_end) {
    add_text(content_begin, tag);
    Token closing;
    closing.kind = TokenKind::RawClose;
    closing.begin = tag;
    closing.end = name_end + 4;
    // Built by hand in the shape of a lexed expression, a name and an end marker, so that the
    // parser can treat it like any other closing tag.
    closing.expression.push_back(
        {ExpressionTokenKind::Identifier, source_.substr(tag + 5, name_end - tag - 5), {}, tag + 5});
    closing.expression.push_back({ExpressionTokenKind::End, source_.substr(name_end, 0), {}, name_end});
    tokens_.push_back(std::move(closing));
    return name_end + 4;
  }

  std::string_view source_;
  std::vector<Token> tokens_;
};

}  // namespace

tl::expected<std::vector<Token>, RenderError> scan(std::string_view source) { return Scanner(source).run(); }

}  // namespace corvane::handlebars
