#include "utils/document/yaml_tree_builder.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace corvane::utils::document {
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

void YamlTreeBuilder::add_scalar(Value scalar, std::string_view anchor) {
  const NodeStats stats{1, 0, scalar.text().size()};
  deliver(std::move(scalar), stats, anchor);
}

ReadResult<void> YamlTreeBuilder::open_collection(Value collection, std::string_view anchor) {
  if (stack_.size() >= limits_.max_depth) {
    return read_failure(limit_error("recursion limit exceeded", collection.position()));
  }
  stack_.push_back(Frame{std::move(collection), NodeStats{1, 1, 0}, next_serial_++, std::string(anchor)});
  return {};
}

void YamlTreeBuilder::close_collection() {
  Value node = std::move(stack_.back().node);
  const NodeStats stats = stack_.back().stats;
  const std::string anchor = std::move(stack_.back().anchor);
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
  if (parent.node.is_array()) {
    parent.node.items().push_back(std::move(node));
    return;
  }
  Object& members = parent.node.members();
  if (parent.key_pending) {
    members.back().value = std::move(node);
  } else {
    members.emplace_back().key = std::move(node);
  }
  parent.key_pending = !parent.key_pending;
}

void YamlTreeBuilder::remember_anchor(std::string_view name, const NodeStats& stats) {
  // Frames that have a path node form the bottom of the stack.
  std::size_t first_without = stack_.size();
  while (first_without > 0 && stack_[first_without - 1].path_node == kNoPathNode) --first_without;
  for (std::size_t level = first_without; level < stack_.size(); ++level) {
    const bool root = level == 0;
    path_nodes_.push_back({root ? kNoPathNode : stack_[level - 1].path_node,
                           root ? Slot{} : next_slot(stack_[level - 1]), stack_[level].serial});
    stack_[level].path_node = path_nodes_.size() - 1;
  }
  // A later anchor of the same name hides the earlier one from the aliases that follow it.
  anchors_.insert_or_assign(std::string(name), Anchor{stack_.back().path_node, next_slot(stack_.back()), stats});
}

// The upper levels of the path may still be open frames; from the first one that has closed since,
// the node lives inside the value that frame became.
const Value& YamlTreeBuilder::anchored_node(const Anchor& anchor) const {
  std::vector<const PathNode*> levels;
  for (std::size_t at = anchor.parent_path_node; at != kNoPathNode; at = path_nodes_[at].parent) {
    levels.push_back(&path_nodes_[at]);
  }
  std::reverse(levels.begin(), levels.end());
  const auto slot_below = [&](std::size_t level) {
    return level + 1 < levels.size() ? levels[level + 1]->slot_in_parent : anchor.slot;
  };
  std::size_t open = 0;
  while (open < levels.size() && open < stack_.size() && stack_[open].serial == levels[open]->frame_serial) ++open;
  // The root frame stays open for as long as aliases can occur, so `open` is at least 1.
  const Value* node = &child(stack_[open - 1].node, slot_below(open - 1));
  for (std::size_t level = open; level < levels.size(); ++level) node = &child(*node, slot_below(level));
  return *node;
}

YamlTreeBuilder::Slot YamlTreeBuilder::next_slot(const Frame& frame) {
  if (frame.node.is_array()) return {frame.node.items().size(), SlotKind::Item};
  const std::size_t members = frame.node.members().size();
  if (frame.key_pending) return {members - 1, SlotKind::MemberValue};
  return {members, SlotKind::Key};
}

const Value& YamlTreeBuilder::child(const Value& collection, const Slot& slot) {
  switch (slot.kind) {
    case SlotKind::Item: return collection.items()[slot.index];
    case SlotKind::Key: return collection.members()[slot.index].key;
    case SlotKind::MemberValue: return collection.members()[slot.index].value;
  }
  return collection;
}

}  // namespace corvane::utils::document
