/*
 * Covers inline partials: where a definition can be seen, which context its body runs in, how its
 * output is indented and how recursion ends. The templates define their partials themselves and
 * then call them, so no outside registry is involved. Expected strings rely on the sample context,
 * except in the recursion test, which builds its own tree.
 */
#include <gtest/gtest.h>

#include "handlebars/test_values.hpp"

namespace corvane::handlebars::test {
namespace {

void expect_cases(std::initializer_list<Case> cases, const Value& context = sample_context()) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text, context), c.expected) << "template: " << c.text;
}

TEST(HandlebarsPartials, InlinePartialsRenderWhereTheyAreCalled) {
  expect_cases({
      {"{{#*inline \"item\"}}<{{.}}>{{/inline}}{{#each items}}{{> item}}{{/each}}", "<a><b><c>"},
      // A definition is visible in the whole program that holds it, also before it.
      {"{{> greet}}{{#*inline \"greet\"}}hi {{name}}{{/inline}}", "hi web"},
      {"{{#*inline \"two words\"}}quoted{{/inline}}{{> \"two words\"}}", "quoted"},
      {"{{#*inline \"web\"}}computed{{/inline}}{{> (lookup . \"name\")}}", "computed"},
  });
}

// Hash values are laid over the context the partial gets, so name="override" hides the caller's
// name. They are evaluated on the caller's side, which makes role=port 8080. A missing context
// argument gives an empty context and does not fall back to the caller's.
TEST(HandlebarsPartials, ContextArgumentAndHash) {
  expect_cases({
      {"{{#*inline \"p\"}}{{name}}{{/inline}}{{> p user}}", "ann"},
      {"{{#*inline \"p\"}}{{name}}-{{role}}{{/inline}}{{> p user role=\"admin\"}}", "ann-admin"},
      {"{{#*inline \"p\"}}{{name}}-{{role}}{{/inline}}{{> p role=port}}", "web-8080"},
      {"{{#*inline \"p\"}}{{name}}{{/inline}}{{> p name=\"override\"}}", "override"},
      {"{{#*inline \"p\"}}[{{this}}]{{/inline}}{{> p missing}}", "[]"},
  });
}

TEST(HandlebarsPartials, PartialsSeeTheCallersContextsButNotItsBlockParameters) {
  expect_cases({
      {"{{#*inline \"p\"}}{{../name}}{{/inline}}{{#with user}}{{> p}}{{/with}}", "web"},
      {"{{#*inline \"p\"}}{{@index}}{{/inline}}{{#each items}}{{> p}}{{/each}}", "012"},
      {"{{#*inline \"p\"}}[{{item}}]{{/inline}}{{#each items as |item|}}{{> p}}{{/each}}", "[][][]"},
  });
}

// The inner definition hides the outer one only until its block closes. Within one scope the later
// of two equal names wins.
TEST(HandlebarsPartials, DefinitionsAreScopedToTheirBlock) {
  expect_cases({
      {"{{#*inline \"p\"}}outer{{/inline}}{{#if on}}{{#*inline \"p\"}}inner{{/inline}}{{> p}}{{/if}} {{> p}}",
       "inner outer"},
      {"{{#*inline \"p\"}}first{{/inline}}{{#*inline \"p\"}}second{{/inline}}{{> p}}", "second"},
      {"{{#if on}}{{#*inline \"p\"}}in{{/inline}}{{> p}}{{/if}}{{> p}}", "error: Partial 'p' is not defined"},
  });
}

// A call alone on its line passes its leading whitespace to every line of the partial, blank ones
// included, and its own line break is dropped. In the last case text follows the call, so the two
// spaces are plain text and y is not indented.
TEST(HandlebarsPartials, StandalonePartialIndentsEveryLine) {
  expect_cases({
      {"{{#*inline \"lines\"}}\none\ntwo\n{{/inline}}\nlist:\n  {{> lines}}\nend", "list:\n  one\n  two\nend"},
      {"{{#*inline \"p\"}}x\n\ny\n{{/inline}}\n\t{{> p}}\n", "\tx\n\t\n\ty\n"},
      {"{{#*inline \"p\"}}x\ny{{/inline}}  {{> p}} after", "  x\ny after"},
  });
}

// Nodes c and d have no children, so each runs zero times there and the recursion stops. Node b
// writes b(, then c(), then its closing bracket, before d follows.
TEST(HandlebarsPartials, RecursionWithAStopCondition) {
  const Value tree = obj({
      {"name", str("a")},
      {"children", arr({obj({{"name", str("b")}, {"children", arr({obj({{"name", str("c")}})})}}),
                        obj({{"name", str("d")}})})},
  });
  expect_cases({{"{{#*inline \"node\"}}{{name}}({{#each children}}{{> node}}{{/each}}){{/inline}}{{> node}}",
                 "a(b(c())d())"}},
               tree);
}

}  // namespace
}  // namespace corvane::handlebars::test
