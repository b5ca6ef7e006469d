/*
 * Keeps the fields in a vector and searches it from the front, comparing names without case. get()
 * returns a view into the stored value, so it must not be used after that field is changed or
 * removed, or after an add() that may move the storage.
 */
#include "http/headers.hpp"

#include <algorithm>

namespace corvane::http {

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const Field& field : fields_) {
    if (iequals(field.first, name)) return std::string_view(field.second);
  }
  return std::nullopt;
}

std::size_t Headers::count(std::string_view name) const noexcept {
  std::size_t found = 0;
  for (const auto& [field, value] : fields_) {
    if (iequals(field, name)) ++found;
  }
  return found;
}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::set(std::string_view name, std::string value) {
  auto found = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.first, name); });
  if (found == fields_.end()) {
    fields_.emplace_back(std::string(name), std::move(value));
    return;
  }
  // The first match keeps its position and the spelling of its name; only later matches are
  // erased. Setting "a" on A, B, a leaves A with the new value, then B.
  found->second = std::move(value);
  fields_.erase(std::remove_if(std::next(found), fields_.end(), [&](const Field& f) { return iequals(f.first, name); }),
                fields_.end());
}

void Headers::remove(std::string_view name) {
  // The remaining fields keep their order, and an absent name changes nothing.
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.first, name); }),
                fields_.end());
}

std::string_view trim_optional_whitespace(std::string_view text) noexcept { return base::trim(text, base::blanks); }

}  // namespace corvane::http
