#pragma once
// The display label made from a service key: words split at separators and case changes,
// each word capitalised ("node18-runtime" becomes "Node 18 Runtime").

#include <string>
#include <string_view>

namespace corvane::base {

// Works on user-perceived characters (extended grapheme clusters) with full Unicode case
// mapping, so one character may become several ("ß" capitalises to "SS").
std::string title_case_label(std::string_view key);

}  // namespace corvane::base
