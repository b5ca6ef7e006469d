/*
 * Runs the built-in block helpers if, unless, each, with and raw on small templates and compares
 * the whole output. A template goes through outcome, which yields either the rendered text or an
 * error string, so one comparison covers both. Most expected values depend on the shared sample
 * context, where items holds a, b and c; changing that context changes results here.
 */
#include <gtest/gtest.h>

#include "handlebars/test_values.hpp"

namespace corvane::handlebars::test {
namespace {

// EXPECT_EQ lets the remaining cases run after a mismatch, and the template is printed because the
// cases share one source line.
void expect_cases(std::initializer_list<Case> cases, const Value& context = sample_context()) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text, context), c.expected) << "template: " << c.text;
}

// Both helpers are run on the same paths with their branches swapped, so they must agree on truth.
// An empty list and 0 are false, while an empty object and a negative number are true.
TEST(HandlebarsBlockHelpers, IfAndUnlessFollowHandlebarsTruthiness) {
  struct Truth {
    std::string_view path;
    bool truthy;
  };
  const Truth truths[] = {
      {"on", true},     {"off", false},  {"nothing", false}, {"missing", false}, {"empty", false},
      {"zero", false},  {"minus", true}, {"ratio", true},    {"name", true},     {"items", true},
      {"none", false},  {"env", true},   {"blank", true},    {"user.address", true},
  };
  for (const Truth& t : truths) {
    // The path is copied because a string_view cannot be joined to a literal with +.
    const std::string path(t.path);
    EXPECT_EQ(outcome("{{#if " + path + "}}T{{else}}F{{/if}}"), t.truthy ? "T" : "F") << path;
    EXPECT_EQ(outcome("{{#unless " + path + "}}F{{else}}T{{/unless}}"), t.truthy ? "T" : "F") << path;
  }
}

// In a chain the first true condition wins: off and zero fail, name holds, so 3 is written.
// includeZero rescues only the number 0; null stays false.
TEST(HandlebarsBlockHelpers, IfBranches) {
  expect_cases({
      {"{{#if on}}yes{{/if}}|{{#if off}}yes{{/if}}", "yes|"},
      {"{{#if off}}1{{else if zero}}2{{else if name}}3{{else}}4{{/if}}", "3"},
      {"{{#if off}}1{{else if zero}}2{{else}}4{{/if}}", "4"},
      {"{{#if off}}1{{else unless on}}2{{else each items}}{{.}}{{/if}}", "abc"},
      {"{{#if off}}a{{^}}b{{/if}}", "b"},
      {"{{^if on}}not{{else}}is{{/if}}", "is"},
      {"{{#if zero includeZero=true}}zero counts{{/if}}{{#unless zero includeZero=true}}x{{/unless}}", "zero counts"},
      {"{{#if nothing includeZero=true}}x{{else}}null still false{{/if}}", "null still false"},
  });
}

TEST(HandlebarsBlockHelpers, EachOverArraysAndObjects) {
  expect_cases({
      {"{{#each items}}{{this}}{{/each}}", "abc"},
      {"{{#each people}}{{name}}({{age}}) {{/each}}", "ann(31) bob(27) "},
      {"{{#each env}}{{@key}}{{/each}}", "HOMEPATH"},
      {"{{#each items}}{{#each ../items}}{{.}}{{/each}}|{{/each}}", "abc|abc|abc|"},
  });
}

// Strings and numbers are not iterated, so name and port take the else branch just like empty or
// missing values.
TEST(HandlebarsBlockHelpers, EachRendersElseWhenNothingIsIterated) {
  for (std::string_view subject : {"none", "blank", "missing", "nothing", "name", "port"}) {
    EXPECT_EQ(outcome("{{#each " + std::string(subject) + "}}x{{else}}empty{{/each}}"), "empty") << subject;
    EXPECT_EQ(outcome("[{{#each " + std::string(subject) + "}}x{{/each}}]"), "[]") << subject;
  }
}

TEST(HandlebarsBlockHelpers, WithChangesTheContext) {
  expect_cases({
      {"{{#with user}}{{name}} in {{address.city}}{{/with}}", "ann in Oslo"},
      {"{{#with missing}}x{{else}}none{{/with}}", "none"},
      {"{{#with off}}x{{else}}false{{/with}}", "false"},
      {"{{#with none}}x{{else}}empty list{{/with}}", "empty list"},
      // Unlike if, with takes 0 and {} as values.
      {"{{#with zero}}[{{this}}]{{/with}}", "[0]"},
      {"{{#with blank}}present{{/with}}", "present"},
      {"{{#with (lookup people 1)}}{{name}}{{/with}}", "bob"},
  });
}

// Raw content is not parsed, so the unbalanced tags in the first case cause no error. Nested raw
// blocks are paired, otherwise the first closing tag would end the outer block too early.
TEST(HandlebarsBlockHelpers, RawEmitsItsContentUnrendered) {
  expect_cases({
      {"{{{{raw}}}}{{name}} {{#if}} {{/each}}{{{{/raw}}}}", "{{name}} {{#if}} {{/each}}"},
      {"{{{{raw}}}}{{{{raw}}}}inner{{{{/raw}}}}{{{{/raw}}}} {{name}}", "{{{{raw}}}}inner{{{{/raw}}}} web"},
      {"{{#raw}}{{name}} stays{{/raw}}", "{{name}} stays"},
      // Other block helpers take a raw block too; its content is one literal text.
      {"{{{{if on}}}}{{name}}{{{{/if}}}}|{{{{if off}}}}{{name}}{{{{/if}}}}", "{{name}}|"},
      {"{{{{each items}}}}{{.}}{{{{/each}}}}", "{{.}}{{.}}{{.}}"},
  });
}

}  // namespace
}  // namespace corvane::handlebars::test
