#pragma once
// The built-in helpers (no others can be registered), and the check that a call uses one as it
// must: known name, block or not, number of arguments. The check runs when the template is
// compiled, so a mistake in a branch that is not taken fails as well.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "handlebars/template_tree.hpp"

namespace corvane::handlebars {

enum class Helper : std::uint8_t {
  If, Unless, Each, With, Raw,
  Lookup, Log, Eq, Ne, Gt, Gte, Lt, Lte, And, Or, Not, Len,
};

enum class CallUse : std::uint8_t {
  Value,  // {{x …}}, {{{x …}}} or (x …)
  Block,  // {{#x …}}, {{^x …}}, {{else x …}} or {{{{x …}}}}
};

std::optional<Helper> find_helper(std::string_view name);

// The helper a call names; only a bare name can name one.
std::optional<Helper> helper_of(const Call& call);

// What is wrong with the call, or nothing.
std::optional<std::string> check_call(const Call& call, CallUse use);

}  // namespace corvane::handlebars
