/*
 * Picks the largest unit that fits, splits the count into whole and remainder, and prints both
 * with integers only, so no digit is lost to rounding.
 */
#include "base/compact_duration.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace corvane::base {

namespace {

// `whole` followed by `fraction` (of `digits` decimal places) without its trailing zeros.
std::string with_fraction(std::uint64_t whole, std::uint64_t fraction, int digits, const char* unit) {
  if (fraction == 0) return fmt::format("{}{}", whole, unit);
  // Padding keeps the leading zeros: 1,050,000,000 ns has the remainder 50,000,000, padded to
  // 050000000 and trimmed to give "1.05s". A non-zero fraction guarantees that the trimming stops.
  std::string decimals = fmt::format("{:0{}}", fraction, digits);
  while (decimals.back() == '0') decimals.pop_back();
  return fmt::format("{}.{}{}", whole, decimals, unit);
}

}  // namespace

std::string compact_duration(std::chrono::nanoseconds duration) {
  const std::uint64_t total = duration.count() > 0 ? static_cast<std::uint64_t>(duration.count()) : 0;
  if (total >= 1'000'000'000) return with_fraction(total / 1'000'000'000, total % 1'000'000'000, 9, "s");
  if (total >= 1'000'000) return with_fraction(total / 1'000'000, total % 1'000'000, 6, "ms");
  if (total >= 1'000) return with_fraction(total / 1'000, total % 1'000, 3, "µs");
  return fmt::format("{}ns", total);
}

}  // namespace corvane::base
