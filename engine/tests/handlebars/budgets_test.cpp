#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handlebars/render_budget.hpp"
#include "handlebars/test_values.hpp"

namespace corvane::handlebars::test {
namespace {

using ::testing::HasSubstr;

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// As wide as a service's template context: thirteen short strings.
Value thirteen_variables() {
  document::Object members;
  for (int i = 0; i < 13; ++i) members.push_back({str("Var" + std::to_string(i)), str("value")});
  return Value::object(std::move(members));
}

std::string nested_root_loops(std::size_t depth) {
  return repeat("{{#each @root}}", depth) + "x" + repeat("{{/each}}", depth);
}

// Partial p0 calls p1 twice, p1 calls p2 twice, ...; the last writes `leaf`: 2^levels leaves from a
// template that grows only linearly.
std::string doubling_partials(std::size_t levels, std::string_view leaf) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) {
    text += "{{#*inline \"p" + std::to_string(i) + "\"}}{{> p" + std::to_string(i + 1) + "}}{{> p" +
            std::to_string(i + 1) + "}}{{/inline}}";
  }
  text += "{{#*inline \"p" + std::to_string(levels) + "\"}}" + std::string(leaf) + "{{/inline}}{{> p0}}";
  return text;
}

TEST(RenderBudgets, HostileTemplatesEndInAnErrorUnderTheDefaultLimits) {
  struct Case {
    const char* name;
    std::string text;
    const char* description;
  };
  const Case cases[] = {
      // 13^7 rounds of the innermost loop.
      {"loops over the whole context seven deep", nested_root_loops(7), "Rendering takes more than 1000000 steps"},
      {"loops over the whole context nine deep", nested_root_loops(9), "Rendering takes more than 1000000 steps"},
      // 2^22 partial calls.
      {"partials that call the next twice", doubling_partials(22, "x"), "Rendering takes more than 1000000 steps"},
      // 2^15 copies of a 1 KiB leaf: 32 MiB from about 1.5 KB, in few steps.
      {"partials that double a large leaf", doubling_partials(15, std::string(1024, 'x')),
       "Output is larger than 16777216 bytes"},
  };
  const Value context = thirteen_variables();
  for (const Case& c : cases) {
    const auto result = render(c.text, context);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().description, c.description) << c.name;
    EXPECT_THAT(result.error().to_string(), HasSubstr(" at line 1 column ")) << c.name;
  }
}

TEST(RenderBudgets, NormalTemplatesStayFarBelowTheDefaultLimits) {
  const Value context = thirteen_variables();
  // Three loops deep over the whole context, 13^3 rounds: far more than any manifest value needs.
  const auto looped = render(nested_root_loops(3), context);
  ASSERT_TRUE(looped) << looped.error().to_string();
  EXPECT_EQ(looped->size(), 13u * 13u * 13u);
  // A 4 MiB result.
  const auto doubled = render(doubling_partials(12, std::string(1024, 'x')), context);
  ASSERT_TRUE(doubled) << doubled.error().to_string();
  EXPECT_EQ(doubled->size(), std::size_t{4} << 20);
}

// The values of one manifest share the default total: each of these stays within a rendering's
// own limits, yet their sum must not reach several times the work one value may do.
TEST(RenderBudgets, ValuesWithinTheirOwnLimitsEndTogetherUnderTheDefaultTotal) {
  struct Case {
    const char* name;
    std::string text;
    const char* description;
  };
  const Case cases[] = {
      // About 800,000 steps each: 13^5 rounds of the innermost loop.
      {"loops over the whole context five deep", nested_root_loops(5),
       "The templates together take more than 2000000 steps"},
      // 8 MiB each: 2^13 copies of a 1 KiB leaf.
      {"partials that double a large leaf", doubling_partials(13, std::string(1024, 'x')),
       "The templates together produce more than 16777216 bytes"},
  };
  const Value context = thirteen_variables();
  for (const Case& c : cases) {
    RenderBudget budget;
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(render(c.text, context, budget)) << c.name << ", value " << i;
    const auto third = render(c.text, context, budget);
    ASSERT_FALSE(third) << c.name;
    EXPECT_EQ(third.error().description, c.description) << c.name;
  }
}

TEST(RenderBudgets, ARenderingMayReachItsLimitsButNotPassThem) {
  struct Case {
    const char* text;
    RenderLimits limits;
    const char* expected;
  };
  constexpr std::uint64_t plenty = 1'000'000;
  const Case cases[] = {
      {"{{name}}-{{name}}", {7, plenty}, "web-web"},
      {"{{name}}-{{name}}", {6, plenty}, "error: Output is larger than 6 bytes"},
      {"{{{html}}}", {10, plenty}, "error: Output is larger than 10 bytes"},
      {"{{#raw}}{{name}}{{/raw}}", {8, plenty}, "{{name}}"},
      {"{{#raw}}{{name}}{{/raw}}", {7, plenty}, "error: Output is larger than 7 bytes"},
      // A standalone partial's indentation counts, line by line.
      {"{{#*inline \"p\"}}a\nb\n{{/inline}}\n    {{> p}}\n", {12, plenty}, "    a\n    b\n"},
      {"{{#*inline \"p\"}}a\nb\n{{/inline}}\n    {{> p}}\n", {11, plenty}, "error: Output is larger than 11 bytes"},
      {"{{#each items}}{{.}}{{/each}}", {plenty, 100}, "abc"},
      {"{{#each items}}{{.}}{{/each}}", {plenty, 5}, "error: Rendering takes more than 5 steps"},
      {"{{#*inline \"p\"}}{{> p}}{{/inline}}{{> p}}", {plenty, 50}, "error: Rendering takes more than 50 steps"},
  };
  for (const Case& c : cases) {
    RenderBudget budget(RenderBudget::default_total, c.limits);
    const auto result = render(c.text, sample_context(), budget);
    const std::string got = result ? *result : "error: " + result.error().description;
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(RenderBudgets, RenderingsThatShareABudgetShareItsTotal) {
  RenderBudget budget(RenderLimits{10, 1'000'000});
  EXPECT_EQ(render("{{name}}-{{name}}", sample_context(), budget).value(), "web-web");
  // No template, nothing spent.
  EXPECT_EQ(render(std::string(100, 'x'), sample_context(), budget).value(), std::string(100, 'x'));
  const auto second = render("{{name}}-{{name}}", sample_context(), budget);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().description, "The templates together produce more than 10 bytes");

  // Each of these renderings takes about a dozen steps.
  RenderBudget steps(RenderLimits{1'000'000, 25});
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(render("{{#each items}}{{.}}{{/each}}", sample_context(), steps)) << i;
  const auto third = render("{{#each items}}{{.}}{{/each}}", sample_context(), steps);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().description, "The templates together take more than 25 steps");
}

}  // namespace
}  // namespace corvane::handlebars::test
