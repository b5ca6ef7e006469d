/*
 * Works out what the next rendering may still use of a shared allowance, and books what it used.
 */
#include "handlebars/render_budget.hpp"

#include <algorithm>

namespace corvane::handlebars {

RenderBudget::Grant RenderBudget::grant() const {
  // A rendering can pass its limit before it is stopped, so the sum spent may exceed the total;
  // min keeps the unsigned difference at zero.
  const std::size_t output_left = total_.output_bytes - std::min(output_spent_, total_.output_bytes);
  const std::uint64_t steps_left = total_.work_steps - std::min(steps_spent_, total_.work_steps);
  Grant grant;
  grant.total = total_;
  grant.limits.output_bytes = std::min(each_.output_bytes, output_left);
  grant.limits.work_steps = std::min(each_.work_steps, steps_left);
  grant.output_bounded_by_total = output_left < each_.output_bytes;
  grant.steps_bounded_by_total = steps_left < each_.work_steps;
  return grant;
}

void RenderBudget::spend(std::size_t output_bytes, std::uint64_t work_steps) {
  output_spent_ += output_bytes;
  steps_spent_ += work_steps;
}

}  // namespace corvane::handlebars
