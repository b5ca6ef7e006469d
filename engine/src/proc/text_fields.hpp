#pragma once
// Reading the blank-separated fields and numbers of the text files under /proc.

#include <charconv>
#include <string_view>
#include <system_error>

namespace corvane::proc {

// The next field of `rest` between any of `blanks`, removed from `rest` with the blanks before it;
// empty once nothing but blanks is left.
std::string_view next_field(std::string_view& rest, std::string_view blanks = " ");

// Whether the whole of `field` is a number in `base`, then given in `out`.
template <class Number>
bool read_number(std::string_view field, Number& out, int base = 10) {
  if (field.empty()) return false;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out, base);
  return error == std::errc() && end == field.data() + field.size();
}

}  // namespace corvane::proc
