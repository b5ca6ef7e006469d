/*
 * Produces the text of a compiled template by walking its tree recursively. render_program goes
 * through the nodes, render_node sends each to the code for its kind, and a block runs a helper
 * that calls back into the Renderer by way of Frame. What a name means at some point is decided by
 * stacks of contexts, iterations, block parameters and partial definitions, which scopes push and
 * pop as they are entered and left. A grant taken from the budget at the start limits the walk;
 * what was used is booked at the end.
 */
#include "handlebars/renderer.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "handlebars/block_helpers.hpp"
#include "handlebars/html_escape.hpp"
#include "handlebars/nesting_limit.hpp"
#include "handlebars/property_lookup.hpp"
#include "handlebars/value_helpers.hpp"
#include "handlebars/value_text.hpp"

namespace corvane::handlebars {
namespace {

using document::Value;

// Stands in where a pointer to a value is needed but there is none; its address stays good for the
// whole rendering.
const Value kNull;

// Pops what a scope pushed, also when rendering inside it failed.
template <class Stack>
class PushGuard {
 public:
  // The caller pushes first and then makes the guard; `active` must be the same condition as the
  // push, or the pop would take another scope's entry.
  PushGuard(Stack& stack, bool active) : stack_(stack), active_(active) {}
  ~PushGuard() {
    if (active_) stack_.pop_back();
  }
  PushGuard(const PushGuard&) = delete;
  PushGuard& operator=(const PushGuard&) = delete;

 private:
  Stack& stack_;
  bool active_;
};

// The size of `text` once append_indented has indented it.
std::size_t indented_size(std::string_view text, std::string_view indent) {
  // A last line without a newline counts as well: "a\nb" with an indent of 2 has two lines and
  // grows from 3 to 7 bytes. This must agree with append_indented, because the output limit is
  // tested on this figure.
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++lines;
  return text.size() + lines * indent.size();
}

// Every line of a partial's output gets the indentation its standalone tag had.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    // Blank lines are indented too, but nothing is added after a final newline.
    out += indent;
    out.append(text.substr(start, end - start));
    start = end;
  }
}

class Renderer {
 public:
  // `source` and `root` are kept by view and reference and must outlive the Renderer. The root
  // context goes in at once, so contexts_.back() is valid throughout.
  Renderer(std::string_view source, const Value& root, RenderBudget::Grant grant)
      : source_(source), root_(root), grant_(grant) {
    contexts_.push_back(&root);
  }

  // Spends what the rendering produced and did from `budget`, also when it fails.
  tl::expected<std::string, RenderError> run(const Program& program, RenderBudget& budget) {
    auto status = render_program(program);
    // Booked before the status is looked at, so a failure is charged too, and before out_ is moved
    // away, while its size can still be read. The move also means that a Renderer runs only once.
    budget.spend(output_size(), steps_);
    if (!status) return failure(status.error());
    return std::move(out_);
  }

  // What the rendering produced, including what partials with indentation still hold apart.
  std::size_t output_size() const { return held_output_ + out_.size(); }

 private:
  class Frame;

  // The values named by one block's `as |…|`.
  struct BlockParams {
    std::span<const std::string> names;
    std::span<const Value* const> values;
  };

  tl::unexpected<RenderError> fail(std::size_t offset, std::string description) const {
    return failure(error_at(source_, offset, std::move(description)));
  }

  Status render_program(const Program& program) {
    const bool defines = !program.inline_partials.empty();
    // The definitions come into scope before the first node is rendered, so a partial can be used
    // earlier in its program than the place where it is defined.
    if (defines) partial_scopes_.push_back(&program.inline_partials);
    PushGuard scope(partial_scopes_, defines);
    for (const Node& node : program.nodes) {
      if (auto status = render_node(node); !status) return status;
    }
    return {};
  }

  Status render_node(const Node& node) {
    if (const auto* text = std::get_if<TextNode>(&node)) {
      // A text node carries no offset; it is the distance of its view from the start of the
      // source, which works only while the view points into that same source.
      const std::size_t offset = static_cast<std::size_t>(text->text.data() - source_.data());
      if (auto status = step(offset); !status) return status;
      out_ += text->text;
      return check_output(offset);
    }
    if (const auto* mustache = std::get_if<MustacheNode>(&node)) {
      if (auto status = step(mustache->offset); !status) return status;
      render_mustache(*mustache);
      return check_output(mustache->offset);
    }
    if (const auto* partial = std::get_if<PartialNode>(&node)) {
      if (auto status = step(partial->offset); !status) return status;
      return render_partial(*partial);
    }
    // Whatever is left must be a block: a new kind of node needs its own branch above, or std::get
    // throws here.
    const BlockNode& block = *std::get<std::unique_ptr<BlockNode>>(node);
    if (auto status = step(block.offset); !status) return status;
    return render_block(block);
  }

  // Counts one step of work; evaluations count too but are only checked here, at the next node,
  // since each node evaluates no more expressions than its text holds.
  Status step(std::size_t offset) {
    // With a limit of 3 the third step still passes and the fourth fails.
    if (++steps_ <= grant_.limits.work_steps) return {};
    if (grant_.steps_bounded_by_total) {
      return fail(offset, fmt::format("The templates together take more than {} steps", grant_.total.work_steps));
    }
    return fail(offset, fmt::format("Rendering takes more than {} steps", grant_.limits.work_steps));
  }

  Status check_output(std::size_t offset) const {
    // Called after the text was appended, so the output can go over the limit by what one node
    // wrote before the rendering stops.
    if (output_size() <= grant_.limits.output_bytes) return {};
    return output_failure(offset);
  }

  tl::unexpected<RenderError> output_failure(std::size_t offset) const {
    if (grant_.output_bounded_by_total) {
      return fail(offset,
                  fmt::format("The templates together produce more than {} bytes", grant_.total.output_bytes));
    }
    return fail(offset, fmt::format("Output is larger than {} bytes", grant_.limits.output_bytes));
  }

  void render_mustache(const MustacheNode& node) {
    const Operand value = evaluate_call(node.call);
    const Value* shown = value.get();
    // A string can be escaped straight into the output; other values are first written to a text
    // of their own, because only the new part may be escaped and not what out_ already holds.
    if (!node.escaped) {
      append_value_text(out_, shown);
    } else if (shown != nullptr && shown->is_string()) {
      append_html_escaped(out_, shown->text());
    } else {
      std::string text;
      append_value_text(text, shown);
      append_html_escaped(out_, text);
    }
  }

  Status render_block(const BlockNode& node);

  // Renders `program` one level deeper with `context` as `this`.
  Status render_scoped(const Program& program, std::size_t offset, const Value* context, const IterationData* iteration,
                       BlockParams params) {
    // Tested before anything is pushed or counted up, so these two early returns have nothing to
    // undo.
    if (depth_ >= kMaxNesting) return too_deep(offset);
    if (auto status = step(offset); !status) return status;
    ++depth_;
    // Only a new context is a new level for ../, as in handlebars: {{#if}} keeps its parent's.
    const bool new_context = context != contexts_.back();
    if (new_context) contexts_.push_back(context);
    PushGuard context_scope(contexts_, new_context);
    if (iteration != nullptr) iterations_.push_back(iteration);
    PushGuard iteration_scope(iterations_, iteration != nullptr);
    const bool has_params = !params.names.empty();
    // The spans in `params` refer to the block's node and to the helper's own array; they are used
    // only until this call returns, when the guard drops them.
    if (has_params) block_params_.push_back(params);
    PushGuard params_scope(block_params_, has_params);
    // No return may come between raising depth_ and lowering it below, since no guard restores it.
    auto status = render_program(program);
    --depth_;
    return status;
  }

  Status render_partial(const PartialNode& node) {
    auto name = partial_name(node);
    if (!name) return failure(name.error());
    const InlinePartial* partial = find_partial(*name);
    if (partial == nullptr) return fail(node.offset, fmt::format("Partial '{}' is not defined", *name));
    // Set ahead of the depth test so that too_deep names the partial being entered and not its
    // caller.
    const std::string_view caller = std::exchange(current_partial_, partial->name);
    if (depth_ >= kMaxNesting) return too_deep(node.offset);

    // The context and the hash are evaluated before the new context is pushed, so their paths are
    // resolved where the partial is called. The Operand stays in this function until the body is
    // rendered, because contexts_ keeps only a pointer to its value.
    Operand context = node.context ? evaluate(*node.context) : Operand::reference(contexts_.back());
    if (!node.hash.empty()) context = Operand::owned(with_hash(context, node.hash));
    const Value* this_value = context.get() != nullptr ? context.get() : &kNull;

    std::string outer;
    // For an indented partial the caller's text is set aside and out_ starts empty, so that only
    // the partial's own lines are indented. The size set aside goes on counting: with 100 bytes
    // held and 20 written, output_size() gives 120.
    if (!node.indent.empty()) {
      outer = std::exchange(out_, {});
      held_output_ += outer.size();
    }
    ++depth_;
    const bool new_context = this_value != contexts_.back();
    // From here to the matching restores the state is put back by hand, so no return may be added
    // in between.
    if (new_context) contexts_.push_back(this_value);
    // Block parameters are the calling template's own names; a partial does not see them.
    const std::size_t params_floor = std::exchange(block_params_floor_, block_params_.size());
    auto status = render_program(partial->body);
    block_params_floor_ = params_floor;
    current_partial_ = caller;
    if (new_context) contexts_.pop_back();
    --depth_;
    if (!node.indent.empty()) {
      held_output_ -= outer.size();
      const std::string inner = std::exchange(out_, std::move(outer));
      // The caller's text is back in out_ by now, so output_size() covers everything but `inner`,
      // which is added at its indented size.
      if (!status) return status;
      // Checked before the indented copy is made: indentation can multiply a partial's size.
      if (output_size() + indented_size(inner, node.indent) > grant_.limits.output_bytes) {
        return output_failure(node.offset);
      }
      append_indented(out_, inner, node.indent);
    }
    return status;
  }

  // Runaway depth inside a partial is almost always recursion, so the message names the partial.
  tl::unexpected<RenderError> too_deep(std::size_t offset) const {
    if (current_partial_.empty()) return fail(offset, fmt::format("Blocks nest deeper than {} levels", kMaxNesting));
    return fail(offset, fmt::format("Partial '{}' nests deeper than {} levels", current_partial_, kMaxNesting));
  }

  tl::expected<std::string, RenderError> partial_name(const PartialNode& node) {
    // A plain name is taken as written and is not looked up in the context; a literal or a
    // subexpression is evaluated and must give a string.
    if (const auto* path = std::get_if<PathExpression>(&node.name)) return path->original;
    const Operand computed = evaluate(node.name);
    if (computed.get() == nullptr || !computed.get()->is_string()) {
      return fail(node.offset, "A computed partial name must be a string");
    }
    return computed.get()->text();
  }

  // The innermost definition wins.
  const InlinePartial* find_partial(std::string_view name) const {
    // These are the scopes open at the time of the call, so a partial also finds what its callers
    // have defined around it.
    for (auto scope = partial_scopes_.rbegin(); scope != partial_scopes_.rend(); ++scope) {
      if (const auto found = (*scope)->find(name); found != (*scope)->end()) return found->second.get();
    }
    return nullptr;
  }

  // {{> name key=value}}: the context's members with the hash laid over them.
  Value with_hash(const Operand& context, const std::vector<HashArgument>& hash) {
    document::Object members;
    // A context that is not an object contributes nothing, and the result then holds the hash
    // alone. Copying members is charged one step each, since a small tag can copy a large object.
    if (context.get() != nullptr && context.get()->is_object()) {
      members = context.get()->members();
      steps_ += members.size();
    }
    for (const HashArgument& argument : hash) {
      const Operand value = evaluate(argument.value);
      // A missing value is stored as null, so the key is present all the same.
      members.push_back({Value::string(argument.key), value.get() != nullptr ? *value.get() : Value::null()});
    }
    return Value::object(std::move(members));
  }

  Operand evaluate(const Expression& expression) {
    ++steps_;
    if (const auto* path = std::get_if<PathExpression>(&expression)) return resolve(*path);
    if (const auto* literal = std::get_if<LiteralExpression>(&expression)) {
      // The reference points into the tree, which has to outlive the rendering. An undefined
      // literal gives the same empty Operand as a path that leads nowhere.
      return literal->undefined ? Operand{} : Operand::reference(&literal->value);
    }
    return evaluate_call(*std::get<std::unique_ptr<Call>>(expression));
  }

  std::vector<Operand> evaluate_params(const Call& call) {
    std::vector<Operand> params;
    params.reserve(call.params.size());
    // Parameters are evaluated from left to right, nested calls included, each adding its steps.
    for (const Expression& param : call.params) params.push_back(evaluate(param));
    return params;
  }

  HashValues evaluate_hash(const Call& call) {
    HashValues hash;
    for (const HashArgument& argument : call.hash) hash.push_back({argument.key, evaluate(argument.value)});
    return hash;
  }

  // A helper call, or else the value the head names (the compiler has refused the rest).
  Operand evaluate_call(const Call& call) {
    if (const auto helper = helper_of(call)) return call_value_helper(*helper, evaluate_params(call));
    return evaluate(call.head);
  }

  Operand resolve(const PathExpression& path) {
    std::size_t first_segment = 0;
    Operand base;
    // The order decides which meaning wins: @data first, then block parameters, then the context
    // stack. The first two use up the first segment as their name, so the lookup goes on from the
    // second; for a context it starts at the first.
    if (path.data) {
      base = data_value(path);
      first_segment = 1;
    } else if (const Value* param = block_param(path)) {
      base = Operand::reference(param);
      first_segment = 1;
    } else if (path.parent_depth < contexts_.size()) {
      // With three contexts on the stack, ../ has parent_depth 1 and picks index 1, the middle
      // one. Going up past the root leaves the base empty, which gives a missing value and no
      // error.
      base = Operand::reference(contexts_[contexts_.size() - 1 - path.parent_depth]);
    }
    // Stops at the first missing step, so a path through absent members ends as missing.
    for (std::size_t i = first_segment; i < path.segments.size() && base.get() != nullptr; ++i) {
      base = lookup_property(base, path.segments[i]);
    }
    return base;
  }

  Operand data_value(const PathExpression& path) const {
    const std::string& name = path.segments.front();
    // @root is the same at every depth and inside partials, whatever contexts have been pushed.
    if (name == "root") return Operand::reference(&root_);
    // Levels are counted along iterations_, not contexts_: inside two nested loops @../index reads
    // entry 0, the outer loop, however many other blocks lie between. Outside a loop the result is
    // missing.
    if (path.parent_depth >= iterations_.size()) return {};
    const IterationData& data = *iterations_[iterations_.size() - 1 - path.parent_depth];
    if (name == "index") return Operand::reference(&data.index);
    if (name == "key") return Operand::reference(&data.key);
    if (name == "first") return Operand::reference(&data.first);
    if (name == "last") return Operand::reference(&data.last);
    return {};
  }

  // Block parameters come before the context's members, innermost block first.
  const Value* block_param(const PathExpression& path) const {
    // this.x and ../x ask for a context explicitly, so a block parameter named x does not hide the
    // member there.
    if (path.explicit_this || path.parent_depth != 0 || path.segments.empty()) return nullptr;
    const std::string& name = path.segments.front();
    // Entries below the floor belong to templates that called the current partial. With two
    // entries on the stack at the call the floor is 2, and only those pushed later are searched.
    for (std::size_t level = block_params_.size(); level > block_params_floor_; --level) {
      const BlockParams& params = block_params_[level - 1];
      for (std::size_t i = 0; i < params.names.size(); ++i) {
        // A name the helper gave no value for is still bound, to null, and so hides a context
        // member or an outer parameter of the same name.
        if (params.names[i] == name) return i < params.values.size() ? params.values[i] : &kNull;
      }
    }
    return nullptr;
  }

  std::string_view source_;
  const Value& root_;
  std::string out_;
  std::vector<const Value*> contexts_;  // innermost last; ../ walks back along it
  // Holds an entry only for blocks rendered with iteration data, innermost last; @index and its
  // kin read it.
  std::vector<const IterationData*> iterations_;
  std::vector<BlockParams> block_params_;
  // Raised by render_partial to the stack's size on entry and put back afterwards.
  std::size_t block_params_floor_ = 0;
  std::vector<const InlinePartials*> partial_scopes_;
  // Counts blocks and partials together. Rendering recurses on the call stack, so this bound also
  // stops a partial that calls itself without end.
  std::size_t depth_ = 0;
  RenderBudget::Grant grant_;
  std::uint64_t steps_ = 0;
  std::size_t held_output_ = 0;  // the text of callers whose partial output is being indented
  std::string_view current_partial_;  // the innermost partial being rendered, empty outside partials
};

// What a block helper sees of the Renderer: the current context and the ways to write one of the
// block's branches. It lives on the stack of render_block and holds references, so it must not be
// kept beyond the helper's run.
class Renderer::Frame final : public BlockFrame {
 public:
  Frame(Renderer& renderer, const BlockNode& node) : renderer_(renderer), node_(node) {}

  const Value* context() const override { return renderer_.contexts_.back(); }

  Status render_body(const Value* context, const IterationData* iteration,
                     std::span<const Value* const> block_params) override {
    return renderer_.render_scoped(node_.body, node_.offset, context, iteration,
                                   {node_.call.block_params, block_params});
  }

  Status render_inverse() override {
    // Passing the current context keeps ../ at the same level in the inverse branch, and it gets
    // neither iteration data nor block parameters.
    return renderer_.render_scoped(node_.inverse, node_.offset, context(), nullptr, {});
  }

  Status write_body_source() override {
    // Copies the source of the body as written, without rendering its nodes; it takes no step but
    // counts as output.
    renderer_.out_ += node_.body_source;
    return renderer_.check_output(node_.offset);
  }

 private:
  Renderer& renderer_;
  const BlockNode& node_;
};

Status Renderer::render_block(const BlockNode& node) {
  // Parameters and hash are evaluated once, before the helper runs and in the context around the
  // block, however often the body is then rendered.
  const std::vector<Operand> params = evaluate_params(node.call);
  const HashValues hash = evaluate_hash(node.call);
  Frame frame(*this, node);
  // The helper is taken without a test, which relies on the parser having passed every block's
  // call through check_call.
  return run_block_helper(*helper_of(node.call), params, hash, frame);
}

}  // namespace

tl::expected<std::string, RenderError> render_tree(std::string_view source, const Program& root,
                                                   const Value& context, RenderBudget& budget) {
  // The grant is fixed at the start and the budget charged at the end, so renderings that share a
  // budget have to follow one another for the total to hold.
  return Renderer(source, context, budget.grant()).run(root, budget);
}

}  // namespace corvane::handlebars
