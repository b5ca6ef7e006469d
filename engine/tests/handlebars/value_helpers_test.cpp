/*
 * Checks the comparison, logic, len, lookup and log helpers through the text they render. Several
 * calls often share one template, separated by spaces, so the expected text lists their results in
 * order. Helpers also appear in parentheses, as arguments of other helpers and as block
 * conditions.
 */
#include <gtest/gtest.h>

#include "handlebars/test_values.hpp"

namespace corvane::handlebars::test {
namespace {

void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "template: " << c.text;
}

TEST(HandlebarsValueHelpers, ComparisonsTable) {
  // Equality does not convert between kinds, so 8080 differs from "8080", yet a missing value
  // equals null. The row with 18446744073709551615 and -1 guards against comparing both as 64-bit
  // patterns, where they would be equal.
  expect_cases({
      {"{{eq port 8080}} {{eq name \"web\"}} {{eq name 'Web'}}", "true true false"},
      {"{{eq port \"8080\"}} {{eq zero off}} {{eq empty nothing}}", "false false false"},
      {"{{eq missing nothing}} {{eq items items}} {{eq user user}} {{eq user env}}", "true true true false"},
      {"{{ne port 80}} {{ne name \"web\"}}", "true false"},
      {"{{gt port 80}} {{gt 1 1}} {{gte 1 1}} {{gte 0.5 ratio}}", "true false true true"},
      {"{{lt minus 0}} {{lt 0 minus}} {{lte ratio 0.25}} {{lte 2 1}}", "true false true false"},
      {"{{lt \"abc\" \"abd\"}} {{gt \"b\" \"abc\"}}", "true true"},
      {"{{eq 18446744073709551615 -1}} {{gt 18446744073709551615 -1}} {{lt -9 -8.5}}", "false true true"},
      // Values of different kinds never order: every comparison of them is false.
      {"{{gt name 1}} {{lt name 1}} {{gte missing 0}} {{lte on 1}}", "false false false false"},
  });
}

TEST(HandlebarsValueHelpers, LogicHelpers) {
  // The result is a boolean and not the deciding operand: {{or off port}} gives "true", not 8080.
  // An empty array counts as false but an empty object as true, which is why {{or none blank}}
  // holds.
  expect_cases({
      {"{{and on name}} {{and on zero}} {{and on name port}}", "true false true"},
      {"{{or off empty zero}} {{or off port}} {{or none blank}}", "false true true"},
      {"{{not off}} {{not items}} {{not none}} {{not missing}}", "true false true true"},
      {"{{#if (and on (not off))}}ok{{/if}}", "ok"},
      {"{{#if (or (eq name \"x\") (gt port 8000))}}ok{{/if}}", "ok"},
      {"{{#unless (eq (len items) 3)}}no{{else}}three{{/unless}}", "three"},
  });
}

TEST(HandlebarsValueHelpers, LenCountsItemsMembersAndCharacters) {
  // Strings are measured in characters: "åßç" gives 3 although it takes 6 bytes in UTF-8. A
  // missing value or a number gives 0.
  expect_cases({
      {"{{len items}} {{len env}} {{len name}} {{len none}} {{len blank}}", "3 2 3 0 0"},
      {"{{len \"åßç\"}} {{len missing}} {{len port}}", "3 0 0"},
  });
}

TEST(HandlebarsValueHelpers, LookupReadsAComputedKey) {
  // An array index may also be a string of digits. The brackets in the third row make the empty
  // results of failed lookups visible. In the last row "../" steps from the person back to the
  // root, and two people yield the first two items.
  expect_cases({
      {"{{lookup user field}} {{lookup env \"HOME\"}} {{lookup items 1}} {{lookup items \"2\"}}", "ann /root b c"},
      {"{{lookup (lookup people 1) \"name\"}} {{lookup people 0}}", "bob [object Object]"},
      {"[{{lookup missing \"x\"}}{{lookup env missing}}{{lookup env nothing}}{{lookup name 0}}]", "[]"},
      {"{{#each people}}{{lookup ../items @index}}{{/each}}", "ab"},
  });
}

TEST(HandlebarsValueHelpers, LogRendersNothing) {
  // The second row shows that log yields null and not an empty string, since eq tells those two
  // apart.
  expect_cases({{"a{{log \"message\" name level=\"warn\"}}b{{log}}", "ab"}, {"[{{eq (log 1) nothing}}]", "[true]"}});
}

TEST(HandlebarsValueHelpers, HelperResultsAreEscapedUnlessTripleBraced) {
  const Value context = obj({{"map", obj({{"k", str("<&>")}})}, {"key", str("k")}});
  EXPECT_EQ(outcome("{{lookup map key}} {{{lookup map key}}}", context), "&lt;&amp;&gt; <&>");
}

}  // namespace
}  // namespace corvane::handlebars::test
