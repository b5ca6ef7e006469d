/*
 * Checks which white space around tags survives rendering. Two mechanisms are covered: a tilde
 * strips the text next to it, and a block tag or comment alone on its line takes that line away.
 * The last test holds the cases where the line must stay.
 */
#include <gtest/gtest.h>

#include "handlebars/test_values.hpp"

namespace corvane::handlebars::test {
namespace {

void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "template: " << c.text;
}

TEST(HandlebarsWhitespaceControl, TildeStripsAllAdjacentWhiteSpaceOnItsSide) {
  // A tilde acts on its own side only and reaches across line breaks. In the "else" row it removes
  // the spaces before y, but those after y stay because the closing tag has no tilde.
  expect_cases({
      {"a  {{~name~}}  b", "awebb"},
      {"a \n\t {{~name}} \n b", "aweb \n b"},
      {"a {{name~}} \n b", "a webb"},
      {"{{#if on~}}   x   {{~/if}}", "x"},
      {"[ {{~#if on}} x {{/if~}} ]", "[ x ]"},
      {"{{#if off}}x{{~else~}}   y   {{/if}}", "y   "},
      {"{{#if off}}x   {{~^~}}   y{{/if}}", "y"},
      // Only text is stripped; a neighbouring tag stops it.
      {"{{name}} {{~name}}", "webweb"},
      {"{{name}}{{~name}}", "webweb"},
  });
}

TEST(HandlebarsWhitespaceControl, StandaloneBlockTagsTakeTheirLineAway) {
  // The indentation, trailing blanks and line ending go with the tag, "\r\n" included, so "  {{#if
  // on}}  \nb\n  {{/if}}  \n" leaves just "b\n".
  expect_cases({
      {"a\n{{#if on}}\nb\n{{/if}}\nc", "a\nb\nc"},
      {"  {{#if on}}  \nb\n  {{/if}}  \n", "b\n"},
      {"{{#each items}}\n- {{.}}\n{{/each}}\n", "- a\n- b\n- c\n"},
      {"{{#if off}}\nx\n{{else}}\ny\n{{/if}}\n", "y\n"},
      {"{{#if off}}\nx\n{{else if on}}\ny\n{{/if}}\n", "y\n"},
      {"list:\n{{#each none}}\n  item\n{{else}}\n  (none)\n{{/each}}\nend", "list:\n  (none)\nend"},
      {"a\n  {{! a comment }}\nb", "a\nb"},
      {"a\n{{!-- long\ncomment --}}\nb", "a\nb"},
      {"a\r\n{{#if on}}\r\nb\r\n{{/if}}\r\n", "a\r\nb\r\n"},
      {"{{{{raw}}}}\n{{x}}\n{{{{/raw}}}}\n", "{{x}}\n"},
      {"a\n{{#with user}}\n{{#with address}}\n{{city}}\n{{/with}}\n{{/with}}\nb", "a\nOslo\nb"},
  });
}

TEST(HandlebarsWhitespaceControl, TagsSharingTheirLineKeepIt) {
  // A variable tag keeps its indentation and line break even when it stands alone.
  expect_cases({
      {"a {{#if on}}b{{/if}} c", "a b c"},
      {"x {{#if on}}\ny{{/if}}", "x \ny"},
      {"  {{name}}\n", "  web\n"},
      {"{{#if on}}a{{/if}}\n", "a\n"},
      {"  {{#if on}}{{name}}{{/if}}\n", "  web\n"},
  });
}

}  // namespace
}  // namespace corvane::handlebars::test
