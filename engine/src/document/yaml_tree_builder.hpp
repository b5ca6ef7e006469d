#pragma once
// Assembles the node events of one YAML document into a Value tree on an explicit stack, so that
// depth never threatens the C++ stack, and copies anchored values in for aliases within the limits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/read_error.hpp"
#include "document/value.hpp"
#include "document/yaml_reader.hpp"

namespace corvane::document {

class YamlTreeBuilder {
 public:
  // `text_size` sizes the budget of text that aliases may copy in.
  YamlTreeBuilder(YamlReadLimits limits, std::size_t text_size);

  // An empty `anchor` means the node has none.
  void add_scalar(Value&& scalar, std::string_view anchor);
  // Refused beyond the depth limit.
  ReadResult<void> open_collection(bool mapping, Position at, std::string_view anchor);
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

  // An open collection. Its children wait at the end of pending_ from `first` on (a mapping's as
  // key, value, key, ...), so that the collection is built once at its end, in one allocation.
  struct Frame {
    bool mapping = false;
    Position at;
    std::size_t first = 0;
    NodeStats stats;
    std::uint64_t serial = 0;
    std::string anchor;
    std::size_t path_node = kNoPathNode;
  };

  // Anchored nodes stay where they are in the tree, so that only aliases copy anything. A path node
  // stands for a collection above an anchored node: its frame while it is open, and where it then
  // sits in its parent. Anchors below the same collection share its path node. Positions in a
  // collection count a mapping's keys and values alike.
  struct PathNode {
    std::size_t parent;
    std::size_t child_in_parent;
    std::uint64_t frame_serial;
  };

  struct Anchor {
    std::size_t parent_path_node;
    std::size_t child;
    NodeStats stats;
  };

  void deliver(Value&& node, const NodeStats& stats, std::string_view anchor);
  void remember_anchor(std::string_view name, const NodeStats& stats);
  const Value& anchored_node(const Anchor& anchor) const;
  // Children delivered so far to the innermost open collection.
  std::size_t children_of_top() const { return pending_.size() - stack_.back().first; }
  static const Value& child(const Value& collection, std::size_t child);

  YamlReadLimits limits_;
  std::size_t alias_text_budget_;
  std::vector<Frame> stack_;
  std::vector<Value> pending_;
  std::uint64_t next_serial_ = 0;
  std::vector<PathNode> path_nodes_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t copied_values_ = 0;
  std::size_t copied_text_bytes_ = 0;
  Value root_;
  bool has_root_ = false;
};

}  // namespace corvane::document
