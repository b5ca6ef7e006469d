#pragma once
// How much rendering may produce and do, so that a hostile template (nested loops over the whole
// context, partials that call each other twice) ends in an error instead of exhausting memory or
// time. A normal value needs a few dozen steps and its own length in output.

#include <cstddef>
#include <cstdint>

namespace corvane::handlebars {

struct RenderLimits {
  std::size_t output_bytes = std::size_t{16} << 20;
  // One step per node rendered, block body entered or expression evaluated.
  std::uint64_t work_steps = 1'000'000;
};

// What a series of renderings (the values of one manifest) may spend together, each rendering
// also within its own limits: many values must not together do what one may not.
class RenderBudget {
 public:
  // A whole manifest's values together: a small multiple of one rendering, so that a manifest
  // spending all of it still ends in a fraction of a second.
  static constexpr RenderLimits default_total{std::size_t{16} << 20, 2'000'000};

  explicit RenderBudget(RenderLimits total = default_total, RenderLimits each = {}) : total_(total), each_(each) {}

  // What the next rendering may spend, and whether the shared total is what bounds it.
  struct Grant {
    RenderLimits limits;
    RenderLimits total;
    bool output_bounded_by_total = false;
    bool steps_bounded_by_total = false;
  };
  Grant grant() const;

  void spend(std::size_t output_bytes, std::uint64_t work_steps);

  const RenderLimits& total() const { return total_; }

 private:
  RenderLimits total_;
  RenderLimits each_;
  std::size_t output_spent_ = 0;
  std::uint64_t steps_spent_ = 0;
};

}  // namespace corvane::handlebars
