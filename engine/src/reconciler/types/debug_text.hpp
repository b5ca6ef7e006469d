#pragma once
// Text in the quoted, escaped form that debug renderings show ("a \"b\"\n" as "\"a \\\"b\\\"\\n\"").

#include <string>
#include <string_view>

namespace corvane::reconciler {

std::string debug_quoted(std::string_view text);

}  // namespace corvane::reconciler
