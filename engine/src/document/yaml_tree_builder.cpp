#include "document/yaml_tree_builder.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include <fmt/format.h>

namespace corvane::document {
namespace {

// Aliases may copy in this much text per value they may copy, or once the whole text, whichever
// is more: a handful of large scalars repeated many times is as much a bomb as many small values.
constexpr std::size_t kAliasTextBytesPerValue = 64;

std::size_t alias_text_budget(const YamlReadLimits& limits, std::size_t text_size) {
  const std::size_t per_value_budget =
      limits.max_alias_expansion > std::numeric_limits<std::size_t>::max() / kAliasTextBytesPerValue
          ? std::numeric_limits<std::size_t>::max()
          : limits.max_alias_expansion * kAliasTextBytesPerValue;
  return std::max(per_value_budget, text_size);
}

ReadError limit_error(std::string message, Position at) {
  return {ReadErrorCategory::Data, std::move(message), at};
}

}  // namespace

YamlTreeBuilder::YamlTreeBuilder(YamlReadLimits limits, std::size_t text_size)
    : limits_(limits), alias_text_budget_(alias_text_budget(limits, text_size)) {}

void YamlTreeBuilder::add_scalar(Value&& scalar, std::string_view anchor) {
  const NodeStats stats{1, 0, scalar.text().size()};
  if (!anchor.empty() || stack_.empty()) {
    deliver(std::move(scalar), stats, anchor);
    return;
  }
  // The common case, kept short: a scalar without anchor inside a collection.
  Frame& parent = stack_.back();
  ++parent.stats.values;
  parent.stats.text_bytes += stats.text_bytes;
  pending_.push_back(std::move(scalar));
}

ReadResult<void> YamlTreeBuilder::open_collection(bool mapping, Position at, std::string_view anchor) {
  if (stack_.size() >= limits_.max_depth) return read_failure(limit_error("recursion limit exceeded", at));
  stack_.push_back(Frame{mapping, at, pending_.size(), NodeStats{1, 1, 0}, next_serial_++, std::string(anchor)});
  return {};
}

void YamlTreeBuilder::close_collection() {
  Frame& frame = stack_.back();
  const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(frame.first);
  Value node;
  if (frame.mapping) {
    Object members;
    members.reserve(children_of_top() / 2);
    for (auto key = first; key != pending_.end(); key += 2) members.push_back(Member{std::move(key[0]), std::move(key[1])});
    node = Value::object(std::move(members), frame.at).from_yaml();
  } else {
    node = Value::array(Array(std::make_move_iterator(first), std::make_move_iterator(pending_.end())), frame.at)
               .from_yaml();
  }
  pending_.erase(first, pending_.end());
  const NodeStats stats = frame.stats;
  const std::string anchor = std::move(frame.anchor);
  stack_.pop_back();
  deliver(std::move(node), stats, anchor);
}

ReadResult<void> YamlTreeBuilder::add_alias(std::string_view name, Position at) {
  const auto found = anchors_.find(std::string(name));
  if (found == anchors_.end()) {
    return read_failure({ReadErrorCategory::Syntax, fmt::format("unknown anchor `{}`", name), at});
  }
  const Anchor& anchor = found->second;
  if (stack_.size() + anchor.stats.height > limits_.max_depth) {
    return read_failure(limit_error("recursion limit exceeded", at));
  }
  copied_values_ += anchor.stats.values;
  copied_text_bytes_ += anchor.stats.text_bytes;
  if (copied_values_ > limits_.max_alias_expansion || copied_text_bytes_ > alias_text_budget_) {
    return read_failure(limit_error("repetition limit exceeded", at));
  }
  Value copy = anchored_node(anchor);
  deliver(std::move(copy), NodeStats(anchor.stats), {});
  return {};
}

void YamlTreeBuilder::deliver(Value&& node, const NodeStats& stats, std::string_view anchor) {
  if (stack_.empty()) {
    root_ = std::move(node);
    has_root_ = true;
    return;
  }
  if (!anchor.empty()) remember_anchor(anchor, stats);
  Frame& parent = stack_.back();
  parent.stats.values += stats.values;
  parent.stats.height = std::max(parent.stats.height, stats.height + 1);
  parent.stats.text_bytes += stats.text_bytes;
  pending_.push_back(std::move(node));
}

void YamlTreeBuilder::remember_anchor(std::string_view name, const NodeStats& stats) {
  // Frames that have a path node form the bottom of the stack.
  std::size_t first_without = stack_.size();
  while (first_without > 0 && stack_[first_without - 1].path_node == kNoPathNode) --first_without;
  for (std::size_t level = first_without; level < stack_.size(); ++level) {
    const bool root = level == 0;
    // An open collection will be its parent's next child: it sits where its own children begin.
    const std::size_t child_in_parent = root ? 0 : stack_[level].first - stack_[level - 1].first;
    path_nodes_.push_back({root ? kNoPathNode : stack_[level - 1].path_node, child_in_parent, stack_[level].serial});
    stack_[level].path_node = path_nodes_.size() - 1;
  }
  // A later anchor of the same name hides the earlier one from the aliases that follow it.
  anchors_.insert_or_assign(std::string(name), Anchor{stack_.back().path_node, children_of_top(), stats});
}

// The upper levels of the path may still be open frames; from the first one that has closed since,
// the node lives inside the value that frame became.
const Value& YamlTreeBuilder::anchored_node(const Anchor& anchor) const {
  std::vector<const PathNode*> levels;
  for (std::size_t at = anchor.parent_path_node; at != kNoPathNode; at = path_nodes_[at].parent) {
    levels.push_back(&path_nodes_[at]);
  }
  std::reverse(levels.begin(), levels.end());
  const auto child_below = [&](std::size_t level) {
    return level + 1 < levels.size() ? levels[level + 1]->child_in_parent : anchor.child;
  };
  std::size_t open = 0;
  while (open < levels.size() && open < stack_.size() && stack_[open].serial == levels[open]->frame_serial) ++open;
  // The root frame stays open for as long as aliases can occur, so `open` is at least 1.
  const Value* node = &pending_[stack_[open - 1].first + child_below(open - 1)];
  for (std::size_t level = open; level < levels.size(); ++level) node = &child(*node, child_below(level));
  return *node;
}

const Value& YamlTreeBuilder::child(const Value& collection, std::size_t child) {
  if (collection.is_array()) return collection.items()[child];
  const Member& member = collection.members()[child / 2];
  return child % 2 == 0 ? member.key : member.value;
}

}  // namespace corvane::document
