/*
 * Narrows the text around tags in two passes. The first walks the tags and records, per text
 * token, how many characters to drop at its front and back; the second cuts the views. No token is
 * removed, so a text may end up empty, and the template's own characters stay untouched.
 */
#include "handlebars/whitespace_control.hpp"

#include <algorithm>
#include <string_view>

namespace corvane::handlebars {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Tags that print a value in place are left out, so a line holding just {{x}} keeps its
// indentation and line break.
bool can_stand_alone(TokenKind kind) {
  switch (kind) {
    case TokenKind::BlockOpen:
    case TokenKind::InverseOpen:
    case TokenKind::Else:
    case TokenKind::Close:
    case TokenKind::Partial:
    case TokenKind::PartialBlock:
    case TokenKind::DecoratorBlock:
    case TokenKind::Comment:
    case TokenKind::RawOpen:
    case TokenKind::RawClose: return true;
    default: return false;
  }
}

std::size_t leading_space(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_space(text[n])) ++n;
  return n;
}

std::size_t trailing_space(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_space(text[text.size() - 1 - n])) ++n;
  return n;
}

std::size_t trailing_blanks(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_blank(text[text.size() - 1 - n])) ++n;
  return n;
}

// Blanks and then one line break.
std::size_t leading_blank_line(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_blank(text[n])) ++n;
  // "\r\n" counts as one break, so both characters go. Without a break just the blanks are
  // counted, which covers a tag on the template's last line.
  if (n < text.size() && text[n] == '\r' && n + 1 < text.size() && text[n + 1] == '\n') return n + 2;
  if (n < text.size() && text[n] == '\n') return n + 1;
  return n;
}

// strip_front_ and strip_back_ run parallel to the tokens, with the entries for tags left at 0, so
// the token vector must keep its size during the run.
class WhitespaceControl {
 public:
  explicit WhitespaceControl(std::vector<Token>& tokens)
      : tokens_(tokens), strip_front_(tokens.size(), 0), strip_back_(tokens.size(), 0) {}

  void run() {
    // Decisions look at the texts as written, the way handlebars does, so that two standalone
    // tags on neighbouring lines see the same line break.
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      Token& tag = tokens_[i];
      if (tag.kind == TokenKind::Text) continue;
      if (tag.strip_before && is_text(i - 1)) strip_back(i - 1, trailing_space(text(i - 1)));
      if (tag.strip_after && is_text(i + 1)) strip_front(i + 1, leading_space(text(i + 1)));
      if (can_stand_alone(tag.kind) && line_before_is_blank(i) && line_after_is_blank(i)) {
        if (is_text(i - 1)) {
          // Takes blanks but no line breaks, so the previous line keeps its ending: "a\n  " loses
          // two characters.
          const std::size_t blanks = trailing_blanks(text(i - 1));
          // A ~ before the partial strips this white space by request, so no indentation is
          // recorded then.
          if (tag.kind == TokenKind::Partial && !tag.strip_before) tag.indent = text(i - 1).substr(text(i - 1).size() - blanks);
          strip_back(i - 1, blanks);
        }
        if (is_text(i + 1)) strip_front(i + 1, leading_blank_line(text(i + 1)));
      }
    }
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (!is_text(i)) continue;
      std::string_view& view = tokens_[i].text;
      // Both sides may claim the same characters. For three spaces between two tags that both
      // strip them, front takes 3 and back is limited to 0, which keeps the subtraction below from
      // wrapping.
      const std::size_t front = std::min(strip_front_[i], view.size());
      const std::size_t back = std::min(strip_back_[i], view.size() - front);
      view = view.substr(front, view.size() - front - back);
    }
  }

 private:
  // Wraps below zero for i - 1 at the start, which the size check then rejects.
  bool is_text(std::size_t i) const { return i < tokens_.size() && tokens_[i].kind == TokenKind::Text; }
  std::string_view text(std::size_t i) const { return tokens_[i].text; }
  // Several rules can act on one side; the larger count wins rather than the sum, since both are
  // measured from the same edge.
  void strip_front(std::size_t i, std::size_t n) { strip_front_[i] = std::max(strip_front_[i], n); }
  void strip_back(std::size_t i, std::size_t n) { strip_back_[i] = std::max(strip_back_[i], n); }

  // Only white space between the start of the line (or of the template) and the tag.
  bool line_before_is_blank(std::size_t i) const {
    if (i == 0) return true;
    if (!is_text(i - 1)) return false;
    const std::string_view before = text(i - 1);
    const std::size_t space = trailing_space(before);
    if (before.substr(before.size() - space).find('\n') != std::string_view::npos) return true;
    // Without a line break, the text must be the template's first token and wholly white space;
    // otherwise something else shares the line.
    return i - 1 == 0 && space == before.size();
  }

  // Only white space between the tag and the end of the line (or of the template).
  bool line_after_is_blank(std::size_t i) const {
    if (i + 1 == tokens_.size()) return true;
    if (!is_text(i + 1)) return false;
    const std::string_view after = text(i + 1);
    const std::size_t space = leading_space(after);
    if (after.substr(0, space).find('\n') != std::string_view::npos) return true;
    return i + 2 == tokens_.size() && space == after.size();
  }

  std::vector<Token>& tokens_;
  std::vector<std::size_t> strip_front_;
  std::vector<std::size_t> strip_back_;
};

}  // namespace

void apply_whitespace_control(std::vector<Token>& tokens) { WhitespaceControl(tokens).run(); }

}  // namespace corvane::handlebars
