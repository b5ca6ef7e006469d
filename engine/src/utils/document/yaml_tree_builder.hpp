#pragma once
// Assembles the node events of one YAML document into a Value tree on an explicit stack, so that
// depth never threatens the C++ stack, and copies anchored values in for aliases within the limits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/document/read_error.hpp"
#include "utils/document/value.hpp"
#include "utils/document/yaml_reader.hpp"

namespace corvane::utils::document {

class YamlTreeBuilder {
 public:
  // `text_size` sizes the budget of text that aliases may copy in.
  YamlTreeBuilder(YamlReadLimits limits, std::size_t text_size);

  // An empty `anchor` means the node has none.
  void add_scalar(Value scalar, std::string_view anchor);
  // `collection` is the empty array or object, with its position; refused beyond the depth limit.
  ReadResult<void> open_collection(Value collection, std::string_view anchor);
  void close_collection();
  // Refused for an unknown anchor and beyond the depth or expansion limit.
  ReadResult<void> add_alias(std::string_view anchor, Position at);

  bool has_root() const { return has_root_; }
  Value take_root() { return std::move(root_); }

 private:
  // What an alias of a node would copy in: its values, the collections nested in it, its text.
  struct NodeStats {
    std::size_t values = 1;
    std::size_t height = 0;
    std::size_t text_bytes = 0;
  };

  static constexpr std::size_t kNoPathNode = static_cast<std::size_t>(-1);

  struct Frame {
    Value node;
    NodeStats stats;
    std::uint64_t serial = 0;
    std::string anchor;
    std::size_t path_node = kNoPathNode;
    bool key_pending = false;  // a mapping whose last member still waits for its value
  };

  enum class SlotKind : std::uint8_t { Item, Key, MemberValue };

  // Where in a collection a child goes or went.
  struct Slot {
    std::size_t index = 0;
    SlotKind kind = SlotKind::Item;
  };

  // Anchored nodes stay where they are in the tree, so that only aliases copy anything. A path node
  // stands for a collection above an anchored node: its frame while it is open, and where it then
  // sits in its parent. Anchors below the same collection share its path node.
  struct PathNode {
    std::size_t parent;
    Slot slot_in_parent;
    std::uint64_t frame_serial;
  };

  struct Anchor {
    std::size_t parent_path_node;
    Slot slot;
    NodeStats stats;
  };

  void deliver(Value&& node, const NodeStats& stats, std::string_view anchor);
  void remember_anchor(std::string_view name, const NodeStats& stats);
  const Value& anchored_node(const Anchor& anchor) const;
  static Slot next_slot(const Frame& frame);
  static const Value& child(const Value& collection, const Slot& slot);

  YamlReadLimits limits_;
  std::size_t alias_text_budget_;
  std::vector<Frame> stack_;
  std::uint64_t next_serial_ = 0;
  std::vector<PathNode> path_nodes_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t copied_values_ = 0;
  std::size_t copied_text_bytes_ = 0;
  Value root_;
  bool has_root_ = false;
};

}  // namespace corvane::utils::document
