/*
 * Resolves a single name against a single value and decides whether the result can be a reference
 * or must be a copy. Objects are searched so that the last of repeated keys wins, a rule that the
 * member listing follows too.
 */
#include "handlebars/property_lookup.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <optional>

namespace corvane::handlebars {

using document::Value;

namespace {

// Accepts only the plain decimal form: "0" and "12" pass, while "", "01", "-1", "1x" and numbers
// too large for size_t do not.
std::optional<std::size_t> array_index(std::string_view name) {
  if (name.empty() || (name.size() > 1 && name.front() == '0')) return std::nullopt;
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), index);
  if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  return index;
}

const Value* member(const Value& object, std::string_view name) {
  const Value* found = nullptr;
  for (const document::Member& entry : object.members()) {
    // No early exit on a match, since a later duplicate has to replace it.
    if (entry.key.text() == name) found = &entry.value;
  }
  return found;
}

}  // namespace

std::vector<const document::Member*> visible_members(const Value& object) {
  const auto& members = object.members();
  std::vector<const document::Member*> visible;
  visible.reserve(members.size());
  std::unordered_set<std::string_view> later_keys;
  // Going backwards, the first sight of a key is its last occurrence. Members a=1, b=2, a=3 are
  // collected as a=3, b=2 and reversed to b=2, a=3. The pointers refer into `object`, which must
  // outlive them.
  for (auto member = members.rbegin(); member != members.rend(); ++member) {
    if (later_keys.insert(member->key.text()).second) visible.push_back(&*member);
  }
  std::reverse(visible.begin(), visible.end());
  return visible;
}

std::size_t text_length(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two-byte "é" counts
    // once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

Operand lookup_property(const Operand& parent, std::string_view name) {
  const Value* value = parent.get();
  // A missing parent gives a missing result, so a longer path can be followed step by step without
  // a check in between.
  if (value == nullptr) return {};
  const Value* found = nullptr;
  if (value->is_object()) {
    found = member(*value, name);
  } else if (value->is_array()) {
    // The length is computed and stored nowhere in the context, so it has to be an owned value.
    if (name == "length") return Operand::owned(Value::unsigned_integer(value->items().size()));
    const auto index = array_index(name);
    if (index && *index < value->items().size()) found = &value->items()[*index];
  } else if (value->is_string() && name == "length") {
    return Operand::owned(Value::unsigned_integer(text_length(value->text())));
  }
  if (found == nullptr) return {};
  // A reference into a value that dies with `parent` must not outlive it.
  if (parent.is_owned()) return Operand::owned(*found);
  return Operand::reference(found);
}

}  // namespace corvane::handlebars
