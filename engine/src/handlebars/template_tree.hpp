#pragma once
// A compiled template: text, substitutions, blocks and partial calls, with the expressions they
// evaluate. Text views point into the template's source, which must outlive the tree.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "document/value.hpp"

namespace corvane::handlebars {

// `name`, `a.b`, `this.x`, `../x`, `@index`, `@root.x`, `[odd name]`.
struct PathExpression {
  bool data = false;              // starts with @
  std::size_t parent_depth = 0;   // one per ../
  bool explicit_this = false;     // starts with this or .
  std::vector<std::string> segments;
  std::string original;           // as written, for messages and names

  // A bare name: the only kind of path that can call a helper.
  bool is_simple() const { return !data && parent_depth == 0 && !explicit_this && segments.size() == 1; }
};

struct LiteralExpression {
  document::Value value;
  bool undefined = false;
};

struct Call;
using Expression = std::variant<PathExpression, LiteralExpression, std::unique_ptr<Call>>;

struct HashArgument {
  std::string key;
  Expression value;
};

// `head params key=value as |names|`; a subexpression is a Call in parentheses.
struct Call {
  Expression head;  // a path or a subexpression: a literal head names a property, as in handlebars
  std::vector<Expression> params;
  std::vector<HashArgument> hash;
  std::vector<std::string> block_params;
  std::size_t offset = 0;
};

struct TextNode {
  std::string_view text;
};

struct MustacheNode {
  Call call;
  bool escaped = true;
  std::size_t offset = 0;
};

struct PartialNode {
  Expression name;  // a path or literal names the partial; a subexpression computes the name
  std::optional<Expression> context;
  std::vector<HashArgument> hash;
  std::string_view indent;
  std::size_t offset = 0;
};

struct BlockNode;
struct InlinePartial;
using Node = std::variant<TextNode, MustacheNode, PartialNode, std::unique_ptr<BlockNode>>;
using InlinePartials = std::map<std::string, std::unique_ptr<InlinePartial>, std::less<>>;

// A sequence of nodes, and the inline partials defined directly in it: they are visible to the
// whole sequence and to the partials it calls, as decorators make them in handlebars. A later
// definition of a name replaces an earlier one.
struct Program {
  std::vector<Node> nodes;
  InlinePartials inline_partials;
};

struct BlockNode {
  Call call;
  Program body;
  Program inverse;               // after {{else}}
  std::string_view body_source;  // the body as written, for `raw`
  std::size_t offset = 0;
};

struct InlinePartial {
  std::string name;
  Program body;
};

}  // namespace corvane::handlebars
