#pragma once
// The block helpers: if, unless, each, with and raw. They decide which branch of a block renders,
// how often and against which context; the renderer does the rendering through BlockFrame.

#include <span>

#include "document/value.hpp"
#include "handlebars/helper_table.hpp"
#include "handlebars/operand.hpp"
#include "handlebars/render_error.hpp"

namespace corvane::handlebars {

// The @index, @key, @first and @last of one round of `each`.
struct IterationData {
  document::Value index;
  document::Value key;
  document::Value first;
  document::Value last;
};

// What a block helper may do with the block that called it.
class BlockFrame {
 public:
  // The context the block was opened in.
  virtual const document::Value* context() const = 0;
  // Renders the main branch with `context` as `this`; `block_params` fill the block's `as |…|`
  // names in order.
  virtual Status render_body(const document::Value* context, const IterationData* iteration,
                             std::span<const document::Value* const> block_params) = 0;
  virtual Status render_inverse() = 0;
  // Writes the main branch as it stands in the template, unrendered.
  virtual Status write_body_source() = 0;

 protected:
  ~BlockFrame() = default;
};

Status run_block_helper(Helper helper, std::span<const Operand> params, const HashValues& hash, BlockFrame& block);

}  // namespace corvane::handlebars
