#pragma once
// Handlebars' white-space rules on a scanned template: `~` on a tag strips all white space in the
// adjacent text on that side, and a block tag, {{else}}, a comment or a partial that stands alone
// on its line takes that line's indentation and line break with it.

#include <vector>

#include "handlebars/token.hpp"

namespace corvane::handlebars {

// Narrows the Text tokens in place; a standalone partial gets its indentation recorded.
void apply_whitespace_control(std::vector<Token>& tokens);

}  // namespace corvane::handlebars
