#pragma once
// The escaping of double-brace substitutions: & < > " ' ` = become HTML entities.

#include <string>
#include <string_view>

namespace corvane::handlebars {

void append_html_escaped(std::string& out, std::string_view text);

}  // namespace corvane::handlebars
