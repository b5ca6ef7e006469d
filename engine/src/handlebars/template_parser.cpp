/*
 * Builds the tree of a template from its token list in one pass. Nodes are appended to the program
 * that target() gives, which is the current branch of the innermost open block, or the root.
 * Opening tags push a frame on open_, {{else}} turns the frame's target to the other branch, and a
 * closing tag pops. index_ follows the token in hand, because the source range of a body is worked
 * out from the neighbouring tokens. The first failure ends the parse, and so does a block still
 * open after the last token.
 */
#include "handlebars/template_parser.hpp"

#include <fmt/format.h>

#include "handlebars/expression_parser.hpp"
#include "handlebars/helper_table.hpp"
#include "handlebars/nesting_limit.hpp"

namespace corvane::handlebars {
namespace {

// A block whose closing tag has not come yet. The tree is built with an explicit stack, so deep
// templates cannot exhaust the call stack while parsing.
struct OpenBlock {
  enum class Kind { Block, Chained, Inline };
  Kind kind = Kind::Block;
  // Points at a node owned by the tree. The node is on the heap, so the pointer stays good when
  // the vector of nodes or open_ grows; the same holds for `target`.
  BlockNode* block = nullptr;                     // Block and Chained
  std::unique_ptr<InlinePartial> inline_partial;  // Inline, until its closing tag moves it into place
  Program* target = nullptr;                      // where the nodes go now
  bool inverted = false;                          // {{^x}}: the first branch is the inverse
  bool in_else = false;
  std::string name;                               // what the closing tag must say
  std::size_t offset = 0;
  // Where the first branch starts in the source; finish_body cuts body_source from here.
  std::size_t body_begin = 0;
};

class TemplateParser {
 public:
  // Both arguments are only referred to and must outlive the parser; the tree's text nodes and
  // body sources go on pointing into `source` after that.
  TemplateParser(std::string_view source, const std::vector<Token>& tokens) : source_(source), tokens_(tokens) {}

  tl::expected<Program, RenderError> run() {
    for (index_ = 0; index_ < tokens_.size(); ++index_) {
      auto status = token(tokens_[index_]);
      if (!status) return failure(status.error());
    }
    // Reports the innermost open block. Chained frames are passed over because they have no
    // closing tag of their own: what is missing is the tag of the block beneath them.
    for (auto frame = open_.rbegin(); frame != open_.rend(); ++frame) {
      if (frame->kind == OpenBlock::Kind::Chained) continue;
      if (frame->kind == OpenBlock::Kind::Inline) {
        return fail(frame->offset, fmt::format("Unclosed inline partial '{}'", frame->inline_partial->name));
      }
      return fail(frame->offset, fmt::format("Unclosed block '{{{{#{}}}}}'", frame->name));
    }
    return std::move(root_);
  }

 private:
  tl::unexpected<RenderError> fail(std::size_t offset, std::string description) const {
    return failure(error_at(source_, offset, std::move(description)));
  }

  // Looked up afresh for each node, as opening, {{else}} and closing all change it.
  Program& target() { return open_.empty() ? root_ : *open_.back().target; }

  Status token(const Token& token) {
    switch (token.kind) {
      case TokenKind::Text:
        // A text token may be empty by now and then yields no node, but it stays in the list,
        // where branch_begin and branch_end still read its position.
        if (!token.text.empty()) target().nodes.push_back(TextNode{token.text});
        return {};
      case TokenKind::Comment: return {};
      case TokenKind::Mustache:
      case TokenKind::Unescaped: return mustache(token);
      case TokenKind::BlockOpen:
      case TokenKind::InverseOpen:
      case TokenKind::RawOpen: return block_open(token);
      case TokenKind::Else: return else_branch(token);
      case TokenKind::Close:
      case TokenKind::RawClose: return close(token);
      case TokenKind::Partial: return partial(token);
      case TokenKind::PartialBlock:
        return fail(token.begin, "Partial blocks ({{#> name}}) are not supported; define the partial with {{#*inline}}");
      case TokenKind::DecoratorBlock: return inline_partial(token);
      case TokenKind::Decorator:
        return fail(token.begin, "Decorators are not supported; only {{#*inline \"name\"}} blocks are");
    }
    return {};
  }

  tl::expected<Call, RenderError> call_of(const Token& token, bool allow_block_params, CallUse use) {
    auto call = parse_call(source_, token.expression, allow_block_params, token.begin);
    if (!call) return call;
    // parse_call judges the form of the expression and check_call its use, so a call that cannot
    // work in this place is refused here and not at rendering.
    if (auto problem = check_call(*call, use)) return fail(token.begin, std::move(*problem));
    return call;
  }

  Status mustache(const Token& token) {
    auto call = call_of(token, false, CallUse::Value);
    if (!call) return failure(call.error());
    // Only the plain double-brace form is marked as escaped; {{{x}}} and {{&x}} arrive as
    // Unescaped.
    target().nodes.push_back(MustacheNode{std::move(*call), token.kind == TokenKind::Mustache, token.begin});
    return {};
  }

  Status check_depth(const Token& token) {
    // Chained and inline frames count as well, so each {{else if}} in a chain adds a level until
    // the closing tag.
    if (open_.size() < kMaxNesting) return {};
    return fail(token.begin, fmt::format("Blocks nest deeper than {} levels", kMaxNesting));
  }

  // Where a branch that starts after token `i` begins in the source, after white-space control.
  std::size_t branch_begin(std::size_t i) const {
    // A neighbouring text token is asked for its own view, which may be shorter than the range it
    // was scanned from; without one the branch starts right behind the tag.
    if (i + 1 < tokens_.size() && tokens_[i + 1].kind == TokenKind::Text) return offset_of(tokens_[i + 1].text.data());
    return tokens_[i].end;
  }
  // Where a branch that ends before token `i` ends.
  std::size_t branch_end(std::size_t i) const {
    if (i > 0 && tokens_[i - 1].kind == TokenKind::Text) {
      const std::string_view text = tokens_[i - 1].text;
      return offset_of(text.data() + text.size());
    }
    return tokens_[i].begin;
  }
  // Valid only for pointers into source_, which is why an emptied text must keep a view into it.
  std::size_t offset_of(const char* p) const { return static_cast<std::size_t>(p - source_.data()); }

  void finish_body(OpenBlock& frame) {
    // Inline partials have no body source, and once in_else is set the first branch has been
    // recorded already; running on would stretch it over the else branch.
    if (frame.kind == OpenBlock::Kind::Inline || frame.in_else) return;
    // Without max, an end before the beginning would wrap the unsigned length and take the rest of
    // the source.
    const std::size_t end = std::max(frame.body_begin, branch_end(index_));
    frame.block->body_source = source_.substr(frame.body_begin, end - frame.body_begin);
  }

  // Opens a block in the current program; {{else x}} opens one inside the previous block's inverse.
  Status open_block(const Token& token, OpenBlock::Kind kind, std::string name) {
    if (auto depth = check_depth(token); !depth) return depth;
    // A raw block cannot name block parameters; the other openings can.
    auto call = call_of(token, token.kind != TokenKind::RawOpen, CallUse::Block);
    if (!call) return failure(call.error());
    if (!std::holds_alternative<PathExpression>(call->head)) {
      return fail(token.begin, "A block must be opened by a helper name");
    }
    // A chained block brings the name of the block it hangs on, since that is what the closing tag
    // will say; others use their own head.
    if (name.empty()) name = std::get<PathExpression>(call->head).original;
    auto node = std::make_unique<BlockNode>();
    node->call = std::move(*call);
    node->offset = token.begin;
    // Taken before the node is moved into the tree, for the frame to use afterwards.
    BlockNode* block = node.get();
    // Must come before the new frame is pushed, while target() is still the surrounding program.
    target().nodes.push_back(std::move(node));

    OpenBlock frame;
    frame.kind = kind;
    frame.block = block;
    frame.inverted = token.kind == TokenKind::InverseOpen;
    // {{^x}} fills the inverse first, and its {{else}} then leads to the body.
    frame.target = frame.inverted ? &block->inverse : &block->body;
    frame.name = std::move(name);
    frame.offset = token.begin;
    frame.body_begin = branch_begin(index_);
    open_.push_back(std::move(frame));
    return {};
  }

  Status block_open(const Token& token) { return open_block(token, OpenBlock::Kind::Block, {}); }

  Status else_branch(const Token& token) {
    if (open_.empty()) return fail(token.begin, "{{else}} outside a block");
    if (open_.back().kind == OpenBlock::Kind::Inline) return fail(token.begin, "{{else}} in an inline partial");
    OpenBlock& frame = open_.back();
    // In a chain the innermost frame is asked, so an {{else}} after {{else if b}} belongs to the
    // chained block and is not a second one.
    if (frame.in_else) return fail(token.begin, fmt::format("Second {{{{else}}}} in block '{}'", frame.name));
    // Has to run before in_else is set, as finish_body does nothing afterwards.
    finish_body(frame);
    frame.in_else = true;
    // Turned before a chained block is opened below, so that its node lands in this branch.
    frame.target = frame.inverted ? &frame.block->body : &frame.block->inverse;
    if (token.expression.size() == 1) return {};
    // The chain closes with the first block's closing tag.
    return open_block(token, OpenBlock::Kind::Chained, frame.name);
  }

  Status close(const Token& token) {
    auto name = parse_closing_name(source_, token.expression, token.begin);
    if (!name) return failure(name.error());
    if (open_.empty()) return fail(token.begin, fmt::format("Closing tag {{{{/{}}}}} without an open block", *name));
    // Ends before the stack runs out: a chained frame is pushed only on top of a block or another
    // chained frame, so a block lies below.
    while (open_.back().kind == OpenBlock::Kind::Chained) {
      finish_body(open_.back());
      open_.pop_back();
    }
    OpenBlock& frame = open_.back();
    if (*name != frame.name) {
      return fail(token.begin, fmt::format("Mismatched closing tag: expected {{{{/{}}}}}, found {{{{/{}}}}}",
                                           frame.name, *name));
    }
    finish_body(frame);
    if (frame.kind == OpenBlock::Kind::Inline) {
      // The definition is taken out before the pop destroys the frame, and target() is asked after
      // it, so the partial is stored in the program around the inline block.
      auto definition = std::move(frame.inline_partial);
      open_.pop_back();
      // A separate copy for the key, since the definition that holds the name is moved in the same
      // call.
      std::string name = definition->name;
      // A later definition with the same name in the same program replaces the earlier one.
      target().inline_partials.insert_or_assign(std::move(name), std::move(definition));
      return {};
    }
    open_.pop_back();
    return {};
  }

  Status partial(const Token& token) {
    auto call = parse_call(source_, token.expression, false, token.begin);
    if (!call) return failure(call.error());
    if (call->params.size() > 1) return fail(token.begin, "A partial takes at most one context argument");
    PartialNode node;
    node.name = std::move(call->head);
    // Left unset when there is no argument; the renderer then uses the context current at the
    // call.
    if (!call->params.empty()) node.context = std::move(call->params.front());
    node.hash = std::move(call->hash);
    node.indent = token.indent;
    node.offset = token.begin;
    target().nodes.push_back(std::move(node));
    return {};
  }

  Status inline_partial(const Token& token) {
    if (auto depth = check_depth(token); !depth) return depth;
    auto call = parse_call(source_, token.expression, false, token.begin);
    if (!call) return failure(call.error());
    const auto* head = std::get_if<PathExpression>(&call->head);
    // The decorator must be the bare word inline; a longer path or a subexpression is refused.
    if (head == nullptr || !head->is_simple() || head->segments.front() != "inline") {
      return fail(token.begin, fmt::format("Unknown decorator '{}'; only {{{{#*inline \"name\"}}}} is supported",
                                           head != nullptr ? head->original : "(subexpression)"));
    }
    const LiteralExpression* name = nullptr;
    // Stays null for a wrong number of arguments or for one that is not a literal, so a single
    // test below covers all wrong forms.
    if (call->params.size() == 1) name = std::get_if<LiteralExpression>(&call->params.front());
    if (name == nullptr || !name->value.is_string() || !call->hash.empty()) {
      return fail(token.begin, "An inline partial needs its name in quotes: {{#*inline \"name\"}}");
    }
    OpenBlock frame;
    frame.kind = OpenBlock::Kind::Inline;
    frame.inline_partial = std::make_unique<InlinePartial>();
    frame.inline_partial->name = name->value.text();
    // The partial's nodes are collected in its own body, apart from the surrounding program, until
    // the closing tag files it there.
    frame.target = &frame.inline_partial->body;
    // The closing tag is {{/inline}}, whatever the partial is called.
    frame.name = "inline";
    frame.offset = token.begin;
    open_.push_back(std::move(frame));
    return {};
  }

  std::string_view source_;
  const std::vector<Token>& tokens_;
  std::size_t index_ = 0;
  Program root_;
  std::vector<OpenBlock> open_;
};

}  // namespace

tl::expected<Program, RenderError> parse_template(std::string_view source, const std::vector<Token>& tokens) {
  return TemplateParser(source, tokens).run();
}

}  // namespace corvane::handlebars
