/*
 * Splits a dotted label into its three fields and rejects text outside the allowed ASCII set.
 * Since slashes and spaces are refused, the unit name built from the label is a single file name
 * and a single systemctl argument.
 */
#include "service_installer/service_label.hpp"

#include <vector>

#include <fmt/format.h>

namespace app_lib::service_installer {

namespace {

bool label_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

Answer<ServiceLabel> parse_label(std::string_view text) {
  // Starting with one empty part makes stray dots visible: "a..b.c" and "a.b.c." both give four
  // parts, one of them empty, and fail below.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '.') {
      parts.emplace_back();
    } else if (label_character(c)) {
      parts.back().push_back(c);
    } else {
      return failure(fmt::format("label '{}' holds a character other than letters, digits, '-', '_' and '.'", text));
    }
  }
  if (parts.size() < 3) return failure(fmt::format("label '{}' needs the form qualifier.organization.application", text));
  for (const std::string& part : parts) {
    if (part.empty()) return failure(fmt::format("label '{}' has an empty part", text));
  }
  ServiceLabel label{parts[0], parts[1], parts[2]};
  // Further parts rejoin the application: "com.qzt.corvane.beta" gives "corvane.beta".
  for (std::size_t i = 3; i < parts.size(); ++i) label.application += "." + parts[i];
  return label;
}

}  // namespace app_lib::service_installer
