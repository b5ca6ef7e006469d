/*
 * Wraps the document::Value factories in short functions, so that a context can be written as one
 * nested expression, and renders templates against it with outcome. Test tables hold Case rows,
 * whose text goes to outcome and whose expected side is compared with what it returns. Without a
 * context argument, outcome builds the sample again for that call, so tests share no mutable
 * state.
 */
#pragma once
// Short ways to build template contexts in the handlebars tests, and a sample context they share.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "document/value.hpp"
#include "handlebars/render.hpp"

namespace corvane::handlebars::test {

using document::Value;

inline Value str(std::string text) { return Value::string(std::move(text)); }
inline Value num(std::int64_t n) { return Value::integer(n); }
inline Value flt(double n) { return Value::floating(n); }
inline Value boolean(bool b) { return Value::boolean(b); }
inline Value arr(std::initializer_list<Value> items) { return Value::array(document::Array(items)); }
// Members keep the order given, and a repeated key is appended again rather than replacing the
// first.
inline Value obj(std::initializer_list<std::pair<std::string, Value>> members) {
  document::Object object;
  for (const auto& [key, value] : members) object.push_back({Value::string(key), value});
  return Value::object(std::move(object));
}

inline Value sample_context() {
  return obj({
      {"name", str("web")},
      {"port", num(8080)},
      {"ratio", flt(0.25)},
      {"minus", num(-3)},
      {"on", boolean(true)},
      {"off", boolean(false)},
      {"nothing", Value::null()},
      {"empty", str("")},
      {"zero", num(0)},
      {"html", str("<b class=\"x\">Tom & 'Jerry' `=`</b>")},
      {"items", arr({str("a"), str("b"), str("c")})},
      {"none", arr({})},
      {"env", obj({{"HOME", str("/root")}, {"PATH", str("/bin")}})},
      {"blank", obj({})},
      {"user", obj({{"name", str("ann")}, {"address", obj({{"city", str("Oslo")}})}})},
      {"people", arr({obj({{"name", str("ann")}, {"age", num(31)}}), obj({{"name", str("bob")}, {"age", num(27)}})})},
      {"odd name", str("spaced")},
      {"field", str("name")},
  });
}

// The rendered text, or "error: <description>" so that one table can hold both outcomes.
inline std::string outcome(std::string_view text, const Value& context = sample_context()) {
  auto result = render(text, context);
  if (!result) return "error: " + result.error().description;
  return *result;
}

// Both members are views, so a row must point at text that outlives it, as string literals do.
struct Case {
  std::string_view text;
  std::string_view expected;
};

}  // namespace corvane::handlebars::test
