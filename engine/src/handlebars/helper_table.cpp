/*
 * Finds which built-in helper a call names and tests the call against that helper's row in a
 * constant table. The check goes from the head's name to an enumerator, then from the enumerator
 * back to its row for the permitted use and argument limits. Nothing here is mutable, so calls may
 * come in any order.
 */
#include "handlebars/helper_table.hpp"

#include <iterator>
#include <limits>

#include <fmt/format.h>

namespace corvane::handlebars {
namespace {

// As an upper limit this can never be exceeded, and check_call also compares against it to pick
// the "at least" wording.
constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

struct HelperInfo {
  std::string_view name;
  Helper helper;
  CallUse use;
  std::size_t min_params;
  std::size_t max_params;
};

// Row order must match the Helper enum, because info() uses the enumerator as the index. Add an
// enumerator and its row together, at the same position.
constexpr HelperInfo kHelpers[] = {
    {"if", Helper::If, CallUse::Block, 1, 1},
    {"unless", Helper::Unless, CallUse::Block, 1, 1},
    {"each", Helper::Each, CallUse::Block, 1, 1},
    {"with", Helper::With, CallUse::Block, 1, 1},
    {"raw", Helper::Raw, CallUse::Block, 0, kAny},
    {"lookup", Helper::Lookup, CallUse::Value, 2, 2},
    {"log", Helper::Log, CallUse::Value, 0, kAny},
    {"eq", Helper::Eq, CallUse::Value, 2, 2},
    {"ne", Helper::Ne, CallUse::Value, 2, 2},
    {"gt", Helper::Gt, CallUse::Value, 2, 2},
    {"gte", Helper::Gte, CallUse::Value, 2, 2},
    {"lt", Helper::Lt, CallUse::Value, 2, 2},
    {"lte", Helper::Lte, CallUse::Value, 2, 2},
    {"and", Helper::And, CallUse::Value, 1, kAny},
    {"or", Helper::Or, CallUse::Value, 1, kAny},
    {"not", Helper::Not, CallUse::Value, 1, 1},
    {"len", Helper::Len, CallUse::Value, 1, 1},
};

// Runs at compile time through the static_assert below, so a misplaced row stops the build instead
// of giving a helper another one's limits.
constexpr bool table_follows_enum() {
  for (std::size_t i = 0; i < std::size(kHelpers); ++i) {
    if (static_cast<std::size_t>(kHelpers[i].helper) != i) return false;
  }
  return true;
}
static_assert(table_follows_enum(), "kHelpers is indexed by Helper");

const HelperInfo& info(Helper helper) { return kHelpers[static_cast<std::size_t>(helper)]; }

std::string plural(std::size_t n) { return fmt::format("{} argument{}", n, n == 1 ? "" : "s"); }

// The parser turns literal heads into paths, so a head that is not a path came from parentheses
// and has no name to show.
std::string head_text(const Call& call) {
  if (const auto* path = std::get_if<PathExpression>(&call.head)) return path->original;
  return "(subexpression)";
}

}  // namespace

std::optional<Helper> find_helper(std::string_view name) {
  for (const HelperInfo& entry : kHelpers) {
    if (entry.name == name) return entry.helper;
  }
  return std::nullopt;
}

std::optional<Helper> helper_of(const Call& call) {
  const auto* path = std::get_if<PathExpression>(&call.head);
  // The simple-path test must come before front(), which needs a segment to exist.
  if (path == nullptr || !path->is_simple()) return std::nullopt;
  return find_helper(path->segments.front());
}

// Use is tested before the argument count, so {{if}} is told that it needs a block, not that an
// argument is missing.
std::optional<std::string> check_call(const Call& call, CallUse use) {
  const auto helper = helper_of(call);
  if (!helper) {
    // A bare value is fine where a value is wanted; arguments or a block need a helper.
    if (use == CallUse::Value && call.params.empty() && call.hash.empty()) return std::nullopt;
    return fmt::format("Unknown helper '{}'", head_text(call));
  }
  const HelperInfo& entry = info(*helper);
  if (use == CallUse::Block && entry.use == CallUse::Value) {
    return fmt::format("Helper '{}' cannot be used as a block", entry.name);
  }
  if (use == CallUse::Value && entry.use == CallUse::Block) {
    // Doubled braces are fmt's escape for literal ones; for `if` the hint reads {{#if …}}…{{/if}}.
    return fmt::format("Helper '{0}' needs a block: {{{{#{0} …}}}}…{{{{/{0}}}}}", entry.name);
  }
  // Only positional arguments count; key=value arguments neither help reach the minimum nor break
  // the maximum.
  const std::size_t count = call.params.size();
  if (count < entry.min_params || count > entry.max_params) {
    if (entry.max_params == kAny) {
      return fmt::format("Helper '{}' expects at least {}, got {}", entry.name, plural(entry.min_params), count);
    }
    // Naming the minimum is enough because each row with a finite maximum has both limits equal. A
    // row with a range would need different wording.
    return fmt::format("Helper '{}' expects {}, got {}", entry.name, plural(entry.min_params), count);
  }
  return std::nullopt;
}

}  // namespace corvane::handlebars
