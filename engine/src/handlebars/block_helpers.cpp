/*
 * Carries out the block helpers by telling a BlockFrame which branch to render and with what
 * context. run_block_helper picks the helper; if and unless share conditional(), while each runs
 * the body once per item or member. The Status of the frame's calls is handed back, and each stops
 * at the first failure.
 */
#include "handlebars/block_helpers.hpp"

#include "handlebars/property_lookup.hpp"
#include "handlebars/truthiness.hpp"

namespace corvane::handlebars {
namespace {

using document::Value;

// `wanted` is the truth that selects the main branch: true for if, false for unless.
Status conditional(const Operand& condition, const HashValues& hash, BlockFrame& block, bool wanted) {
  const Operand* include_zero = find_hash_value(hash, "includeZero");
  const bool truth = is_truthy(condition.get(), include_zero != nullptr && is_truthy(include_zero->get()));
  if (truth == wanted) return block.render_body(block.context(), nullptr, {});
  return block.render_inverse();
}

Status with(const Operand& subject, BlockFrame& block) {
  const Value* value = subject.get();
  if (is_empty(value)) return block.render_inverse();
  const Value* params[] = {value};
  return block.render_body(value, nullptr, params);
}

Status each_item(BlockFrame& block, const Value& item, IterationData& data, bool is_array) {
  // The block parameters are the item, then its index or key, as in `as |value key|`. The array
  // and `data` live only for this round, so render_body must not keep the pointers.
  const Value* params[] = {&item, is_array ? &data.index : &data.key};
  return block.render_body(&item, &data, params);
}

Status each(const Operand& collection, BlockFrame& block) {
  const Value* value = collection.get();
  if (value != nullptr && value->is_array() && !value->items().empty()) {
    const auto& items = value->items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Arrays use the index as @key too. With 3 items, i = 2 makes i + 1 equal the size and sets
      // @last.
      IterationData data{Value::unsigned_integer(i), Value::unsigned_integer(i), Value::boolean(i == 0),
                         Value::boolean(i + 1 == items.size())};
      if (auto status = each_item(block, items[i], data, true); !status) return status;
    }
    return {};
  }
  if (value != nullptr && value->is_object() && !value->members().empty()) {
    const auto members = visible_members(*value);
    for (std::size_t i = 0; i < members.size(); ++i) {
      IterationData data{Value::unsigned_integer(i), Value::string(members[i]->key.text()), Value::boolean(i == 0),
                         Value::boolean(i + 1 == members.size())};
      if (auto status = each_item(block, members[i]->value, data, false); !status) return status;
    }
    return {};
  }
  // Reached for missing values, scalars, and empty arrays or objects.
  return block.render_inverse();
}

}  // namespace

Status run_block_helper(Helper helper, std::span<const Operand> params, const HashValues& hash, BlockFrame& block) {
  switch (helper) {
    // params[0] is read unchecked, so if, unless, with and each need at least one operand.
    case Helper::If: return conditional(params[0], hash, block, true);
    case Helper::Unless: return conditional(params[0], hash, block, false);
    case Helper::With: return with(params[0], block);
    case Helper::Each: return each(params[0], block);
    case Helper::Raw: return block.write_body_source();
    default: return {};  // value helpers never open blocks: the compiler refuses them
  }
}

}  // namespace corvane::handlebars
