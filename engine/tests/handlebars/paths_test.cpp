/*
 * Checks how a path in a template finds its value: through members and indexes, up through
 * enclosing contexts, through @ data variables and through block parameters. A path that finds
 * nothing renders as empty text and not as an error, so brackets in the templates make such gaps
 * visible. The last test replaces the sample context with an object that holds a key twice.
 */
#include <gtest/gtest.h>

#include "handlebars/test_values.hpp"

namespace corvane::handlebars::test {
namespace {

void expect_cases(std::initializer_list<Case> cases, const Value& context = sample_context()) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text, context), c.expected) << "template: " << c.text;
}

// An index must be plain decimal without a sign or leading zero, so 01 and -1 find nothing, just
// like 9, which is past the end. Square brackets let a segment hold a space.
TEST(HandlebarsPaths, WalkObjectsArraysAndStrings) {
  expect_cases({
      {"{{user.name}} {{user/name}} {{user.address.city}}", "ann ann Oslo"},
      {"{{people.1.name}} {{items.0}} {{items.[2]}}", "bob a c"},
      {"{{items.length}} {{name.length}} {{none.length}}", "3 3 0"},
      {"[{{items.9}}][{{items.01}}][{{items.-1}}][{{name.first}}][{{port.x}}]", "[][][][][]"},
      {"{{[odd name]}} {{env.[HOME]}}", "spaced /root"},
  });
}

TEST(HandlebarsPaths, ThisAndDotNameTheCurrentContext) {
  expect_cases({
      {"{{this.name}} {{./name}} {{this/name}}", "web web web"},
      {"{{#each items}}{{this}}{{.}}{{/each}}", "aabbcc"},
      {"{{#with user}}{{this.name}}{{/with}}", "ann"},
  });
}

// The step up counts changes of context, not blocks. At the top there is nothing above, so going
// one level too far gives empty text.
TEST(HandlebarsPaths, DotDotReachesTheEnclosingContext) {
  expect_cases({
      {"{{#with user}}{{name}} of {{../name}}{{/with}}", "ann of web"},
      {"{{#each people}}{{name}}@{{../name}} {{/each}}", "ann@web bob@web "},
      {"{{#with user}}{{#with address}}{{city}}/{{../name}}/{{../../name}}{{/with}}{{/with}}", "Oslo/ann/web"},
      // Blocks that keep the context add no level: ../ inside {{#if}} still leaves the {{#with}}.
      {"{{#with user}}{{#if name}}{{../name}}{{/if}}{{/with}}", "web"},
      {"[{{../name}}][{{#with user}}{{../../name}}{{/with}}]", "[][]"},
  });
}

// Inner loops hide the outer variables, and @../index reaches them: two people times three items
// give 00 to 12. Objects have an index as well as a key, and outside a loop all of these are
// empty.
TEST(HandlebarsPaths, IterationDataVariables) {
  expect_cases({
      {"{{#each items}}{{@index}}:{{this}}{{#unless @last}},{{/unless}}{{/each}}", "0:a,1:b,2:c"},
      {"{{#each items}}{{#if @first}}[{{/if}}{{.}}{{#if @last}}]{{/if}}{{/each}}", "[abc]"},
      {"{{#each items}}{{@key}}{{/each}}", "012"},
      {"{{#each env}}{{@key}}={{.}}{{#if @first}};{{/if}}{{/each}}", "HOME=/root;PATH=/bin"},
      {"{{#each env}}{{@index}}{{/each}}", "01"},
      {"{{#each people}}{{#each ../items}}{{@../index}}{{@index}} {{/each}}{{/each}}", "00 01 02 10 11 12 "},
      {"[{{@index}}{{@key}}{{@first}}{{@last}}{{@unknown}}]", "[]"},
  });
}

TEST(HandlebarsPaths, RootDataReachesTheTopFromAnywhere) {
  expect_cases({
      {"{{@root.user.name}}", "ann"},
      {"{{#each people}}{{#with this}}{{@root.name}}{{/with}}{{/each}}", "webweb"},
  });
}

// A parameter called name hides the context's name, while this.name goes past it to the item. For
// objects the value comes first and the key second. with supplies a single value, so its second
// parameter stays empty.
TEST(HandlebarsPaths, BlockParametersNameItemsAndComeFirst) {
  expect_cases({
      {"{{#each people as |person i|}}{{i}}={{person.name}} {{/each}}", "0=ann 1=bob "},
      {"{{#each env as |value key|}}{{key}}:{{value}} {{/each}}", "HOME:/root PATH:/bin "},
      {"{{#with user as |u|}}{{u.address.city}}{{/with}}", "Oslo"},
      {"{{#each people as |name|}}{{name.age}}/{{this.name}} {{/each}}", "31/ann 27/bob "},
      {"{{#each people as |p|}}{{#each ../items as |item|}}{{p.name}}{{item}}{{/each}} {{/each}}",
       "annaannbannc bobabobbbobc "},
      // The {{else}} branch is outside the parameters' reach.
      {"{{#each none as |name|}}x{{else}}{{name}}{{/each}}", "web"},
      {"{{#with user as |a b|}}[{{b}}]{{/with}}", "[]"},
  });
}

// The members are pushed directly so that k really is stored twice. Lookup, iteration and len must
// agree: the first k is skipped, so other comes before k and the length is 2.
TEST(HandlebarsPaths, RepeatedKeysReadAsTheLastOne) {
  document::Object members;
  members.push_back({str("k"), str("first")});
  members.push_back({str("other"), str("o")});
  members.push_back({str("k"), str("last")});
  const Value context = obj({{"map", Value::object(std::move(members))}});
  expect_cases({{"{{map.k}}", "last"}, {"{{#each map}}{{@key}}={{.}} {{/each}}", "other=o k=last "}, {"{{len map}}", "2"}},
               context);
}

}  // namespace
}  // namespace corvane::handlebars::test
