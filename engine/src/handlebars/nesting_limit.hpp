#pragma once
// How deep blocks, subexpressions and partial calls may nest, so that a hostile template ends in
// an error instead of exhausting the stack.

#include <cstddef>

namespace corvane::handlebars {

inline constexpr std::size_t kMaxNesting = 128;

}  // namespace corvane::handlebars
