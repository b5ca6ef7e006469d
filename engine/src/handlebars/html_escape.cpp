/*
 * Appends text to the output in unbroken runs, with an entity in place of each special character.
 * Input that is already escaped gets escaped again.
 */
#include "handlebars/html_escape.hpp"

namespace corvane::handlebars {
namespace {

std::string_view entity_for(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#x27;";
    case '`': return "&#x60;";
    case '=': return "&#x3D;";
    default: return {};
  }
}

}  // namespace

void append_html_escaped(std::string& out, std::string_view text) {
  // Must list the same characters as entity_for: one listed only here would get an empty entity
  // and vanish from the output.
  constexpr std::string_view kSpecial = "&<>\"'`=";
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t special = text.find_first_of(kSpecial, start);
    if (special == std::string_view::npos) break;
    out.append(text.substr(start, special - start));
    out.append(entity_for(text[special]));
    start = special + 1;
  }
  out.append(text.substr(start));
}

}  // namespace corvane::handlebars
