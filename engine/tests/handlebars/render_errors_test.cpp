/*
 * Fixes how rendering fails: the description, the line and column, the nesting limit and the
 * behaviour on broken or very large input. Templates are built by repeating small pieces, which
 * keeps deep and long inputs readable. Some tests call render to inspect the error's position,
 * others use outcome, which folds a failure into a string starting with "error: ".
 */
#include <gtest/gtest.h>

#include "handlebars/test_values.hpp"

namespace corvane::handlebars::test {
namespace {

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Yields exactly depth open blocks, so the caller can aim at the limit itself.
std::string nested_ifs(std::size_t depth) { return repeat("{{#if on}}", depth) + "deep" + repeat("{{/if}}", depth); }

// Writes one more not than depth, because the innermost one stands without brackets of its own.
// Only the bracketed ones are subexpressions.
std::string nested_nots(std::size_t depth) {
  return "{{" + repeat("not (", depth) + "not on" + repeat(")", depth) + "}}";
}

TEST(HandlebarsErrors, EachFailureHasADescriptionAndAPosition) {
  struct ErrorCase {
    std::string_view text;
    std::string_view description;
    std::uint32_t line;
    std::uint32_t column;
  };
  // Lines and columns start at 1, and the column restarts after a line break. The position is that
  // of the faulty part, not always of its tag: in "{{{name}}" it is 8, where the third brace was
  // expected. In the untaken branch case {{shout}} has no arguments and so reads as a path, which
  // leaves eq at column 29 as the first error.
  const ErrorCase cases[] = {
      // Tags that never close.
      {"abc {{name", "Unclosed expression", 1, 5},
      {"{{name}", "Unclosed expression", 1, 1},
      {"{{{name}}", "Expected '}}}' to close '{{{'", 1, 8},
      {"a {{!-- never closed", "Unclosed comment", 1, 3},
      {"{{{{raw}}}} no end", "Unclosed raw block", 1, 1},
      {"{{eq (eq port 1}}", "Unclosed subexpression: missing ')'", 1, 6},
      // Block structure.
      {"x\n  {{#if on}}y", "Unclosed block '{{#if}}'", 2, 3},
      {"{{#if on}}{{#each items}}{{/if}}", "Mismatched closing tag: expected {{/each}}, found {{/if}}", 1, 26},
      {"{{/if}}", "Closing tag {{/if}} without an open block", 1, 1},
      {"a{{else}}b", "{{else}} outside a block", 1, 2},
      {"{{#if on}}a{{else}}b{{else}}c{{/if}}", "Second {{else}} in block 'if'", 1, 21},
      {"{{#*inline \"p\"}}x", "Unclosed inline partial 'p'", 1, 1},
      {"{{#*inline \"p\"}}a{{else}}b{{/inline}}", "{{else}} in an inline partial", 1, 18},
      {"{{{{raw}}}}a{{{{/rawx}}}}{{{{/raw}}}}", "Mismatched closing tag: expected {{{{/raw}}}}, found {{{{/rawx}}}}", 1, 13},
      // Helpers.
      {"{{shout name}}", "Unknown helper 'shout'", 1, 1},
      {"{{#name}}x{{/name}}", "Unknown helper 'name'", 1, 1},
      {"{{user.name 1}}", "Unknown helper 'user.name'", 1, 1},
      {"{{eq (shout name) 1}}", "Unknown helper 'shout'", 1, 6},
      {"{{eq name}}", "Helper 'eq' expects 2 arguments, got 1", 1, 1},
      {"{{#if}}x{{/if}}", "Helper 'if' expects 1 argument, got 0", 1, 1},
      {"{{#each items people}}x{{/each}}", "Helper 'each' expects 1 argument, got 2", 1, 1},
      {"{{and}}", "Helper 'and' expects at least 1 argument, got 0", 1, 1},
      {"{{len}}", "Helper 'len' expects 1 argument, got 0", 1, 1},
      {"{{if on}}", "Helper 'if' needs a block: {{#if …}}…{{/if}}", 1, 1},
      {"{{#eq port 1}}x{{/eq}}", "Helper 'eq' cannot be used as a block", 1, 1},
      // A mistake in a branch that is not taken still fails.
      {"{{#if off}}{{shout}}{{else}}{{eq 1}}{{/if}}", "Helper 'eq' expects 2 arguments, got 1", 1, 29},
      // Literals and paths.
      {"{{eq name \"web}}", "Unterminated string literal starting with \"", 1, 11},
      {"{{eq port 80a}}", "Invalid number literal '80a'", 1, 11},
      {"{{eq port 1.2.3}}", "Invalid number literal '1.2.3'", 1, 11},
      {"{{user.}}", "Invalid path 'user.'", 1, 8},
      {"{{user/../name}}", "Invalid path: '..' may only start a path", 1, 8},
      {"{{@}}", "Invalid path '@'", 1, 4},
      {"{{}}", "Empty expression", 1, 1},
      {"{{name a=1 2}}", "Positional argument after key=value arguments", 1, 12},
      {"{{name as |x|}}", "Block parameters (as |…|) belong on a block's opening tag", 1, 8},
      {"{{#each items as ||}}{{/each}}", "Block parameters must be names between pipes: as |item index|", 1, 19},
      {"{{name!}}", "Unexpected '!' after 'name'", 1, 7},
      // Partials and decorators.
      {"{{> other}}", "Partial 'other' is not defined", 1, 1},
      {"{{#> layout}}x{{/layout}}", "Partial blocks ({{#> name}}) are not supported; define the partial with {{#*inline}}", 1, 1},
      {"{{#*inline p}}x{{/inline}}", "An inline partial needs its name in quotes: {{#*inline \"name\"}}", 1, 1},
      {"{{#*deco}}x{{/deco}}", "Unknown decorator 'deco'; only {{#*inline \"name\"}} is supported", 1, 1},
      {"{{*deco}}", "Decorators are not supported; only {{#*inline \"name\"}} blocks are", 1, 1},
      {"{{> p a b}}", "A partial takes at most one context argument", 1, 1},
      {"{{> (lookup . \"port\")}}", "A computed partial name must be a string", 1, 1},
  };
  for (const ErrorCase& c : cases) {
    const auto result = render(c.text, sample_context());
    // The message is evaluated only when the assertion fails, and then result holds a value, so
    // dereferencing it there is valid.
    ASSERT_FALSE(result) << c.text << " rendered as " << *result;
    EXPECT_EQ(result.error().description, c.description) << c.text;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(result.error().position, (document::Position{c.line, c.column})) << c.text;
  }
}

TEST(HandlebarsErrors, ToStringNamesThePlace) {
  EXPECT_EQ(render("abc {{name", sample_context()).error().to_string(), "Unclosed expression at line 1 column 5");
  // A default position means that no place is known, and the suffix is then left out.
  EXPECT_EQ((RenderError{"No place", {}}).to_string(), "No place");
}

TEST(HandlebarsErrors, NestingIsLimitedTo128Levels) {
  // A depth of 128 is still allowed; the limit is passed only beyond it.
  EXPECT_EQ(outcome(nested_ifs(128)), "deep");
  EXPECT_EQ(outcome(nested_ifs(200)), "error: Blocks nest deeper than 128 levels");
  // This makes 128 negations in all, an even number, so the true value of on comes back as true.
  EXPECT_EQ(outcome(nested_nots(127)), "true");
  EXPECT_EQ(outcome(nested_nots(200)), "error: Subexpressions nest deeper than 128 levels");
  // Every else if opens a nested block although one closing tag ends them all, so a long flat
  // chain reaches the limit too. Each repeated piece ends with the braces that open the next tag.
  EXPECT_EQ(outcome("{{#if off}}{{" + repeat("else if off}}{{", 200) + "/if}}"),
            "error: Blocks nest deeper than 128 levels");
  // Partial calls count towards the same limit as the blocks around them.
  EXPECT_EQ(outcome("{{#*inline \"p\"}}x{{/inline}}" + repeat("{{#if on}}", 128) + "{{> p}}" + repeat("{{/if}}", 128)),
            "error: Partial 'p' nests deeper than 128 levels");
}

// Without the limit these calls would go on until the stack ran out. The second template hides the
// cycle behind two partials and a loop, and the error names the partial whose call went too deep.
TEST(HandlebarsErrors, SelfRecursivePartialEndsInAnError) {
  EXPECT_EQ(outcome("{{#*inline \"r\"}}a{{> r}}{{/inline}}{{> r}}"), "error: Partial 'r' nests deeper than 128 levels");
  EXPECT_EQ(outcome("{{#*inline \"a\"}}{{> b}}{{/inline}}{{#*inline \"b\"}}{{#each @root.items}}{{> a}}{{/each}}{{/inline}}{{> a}}"),
            "error: Partial 'b' nests deeper than 128 levels");
}

TEST(HandlebarsErrors, EveryCutOfAValidTemplateRendersOrFailsCleanly) {
  const std::string text =
      "{{#*inline \"p\"}}<{{.}}>{{/inline}}\n{{! note }}{{#each people as |person i|}}\n  {{~i}}: {{person.name}} "
      "{{#if (gt person.age 30)}}old{{else if (eq i 1)}}second{{else}}-{{/if}}\n{{/each}}{{{{raw}}}}{{x}}{{{{/raw}}}}"
      "{{> p name}} \\{{lit}} {{{html}}} {{lookup env \"HOME\"}}";
  // The full text must render first, otherwise the cuts below could all fail for one unrelated
  // reason and show little.
  ASSERT_TRUE(render(text, sample_context()));
  // The range includes the full length, so it runs from the empty template to the whole one and
  // cuts inside braces, strings and comments.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    // The view has no terminator at the cut; the rest of the template follows in memory. The
    // parser must therefore go by the length.
    const auto result = render(std::string_view(text).substr(0, cut), sample_context());
    if (!result) {
      EXPECT_FALSE(result.error().description.empty()) << cut;
    }
  }
}

TEST(HandlebarsErrors, LargeTemplatesRenderInLinearTime) {
  // Quadratic work in any stage would take minutes here and hit the test timeout.
  const std::string many_tags = repeat("{{name}}", 50000);
  // The value web has 3 characters, so 50000 tags give 150000.
  EXPECT_EQ(render(many_tags, sample_context())->size(), 3u * 50000);
  const std::string many_lines = repeat("{{#if on}}\nline {{port}}\n{{/if}}\n", 10000);
  EXPECT_EQ(*render(many_lines, sample_context()), repeat("line 8080\n", 10000));

  // None of these openings is ever closed. Searching to the end of the text anew for each of them
  // would make the work quadratic.
  EXPECT_EQ(outcome("{{{{raw}}}}" + repeat("{{{{x", 100000)), "error: Unclosed raw block");

  std::string definitions;
  std::string calls;
  // Each name is defined once and called once. Finding a definition by linear search would cost
  // about 20000 times 10000 comparisons, or 200 million.
  for (int i = 0; i < 20000; ++i) {
    definitions += "{{#*inline \"p" + std::to_string(i) + "\"}}.{{/inline}}";
    calls += "{{> p" + std::to_string(i) + "}}";
  }
  EXPECT_EQ(outcome(definitions + calls), std::string(20000, '.'));
}

}  // namespace
}  // namespace corvane::handlebars::test
