/*
 * Tests read_yaml from its text input to the finished Value tree or the ReadError that replaces
 * it. The helpers read_ok and read_error wrap the call and record a test failure when the outcome
 * is the wrong one; render then turns a tree into one line that can be compared. The checks cover
 * scalar typing, source positions, aliases, the limits on depth and copying, and the messages for
 * malformed text. Positions count lines and columns from 1, with columns in bytes, so an expected
 * position can be worked out by counting bytes in the literal.
 */
#include "document/yaml_reader.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvane::document {

// Internal linkage: other test files may print positions their own way.
static void PrintTo(const Position& at, std::ostream* out) { *out << "line " << at.line << " column " << at.column; }

namespace {

// A compact form of a tree, so expectations read like YAML and failures show what came back.
// Floats carry an "f:" so that they never pass for integers.
std::string render(const Value& value) {
  switch (value.type()) {
    case Type::Null: return "null";
    case Type::Bool: return value.as_bool() ? "true" : "false";
    case Type::Integer: return std::to_string(value.as_integer());
    case Type::Unsigned: return std::to_string(value.as_unsigned());
    // The shortest form of 1.0 is printed as "1", hence the marker: the result is f:1, not 1.
    case Type::Float: return fmt::format("f:{}", value.as_double());
    case Type::String: return fmt::format("\"{}\"", value.text());
    case Type::Array: {
      std::string out = "[";
      // A size above 1 means that something already follows the opening bracket, so a comma is
      // due. The object case below works the same way.
      for (const Value& item : value.items()) out += (out.size() > 1 ? ", " : "") + render(item);
      return out + "]";
    }
    case Type::Object: {
      std::string out = "{";
      for (const Member& member : value.members()) {
        out += (out.size() > 1 ? ", " : "") + render(member.key) + ": " + render(member.value);
      }
      return out + "}";
    }
  }
  // Reached only if the type matches none of the cases above.
  return "?";
}

// Returns the parsed tree. EXPECT_TRUE does not stop the test, so a failed read yields a default
// Value and the caller goes on. The streamed message is evaluated only on failure, which is why
// error() can be called there.
Value read_ok(std::string_view text, YamlReadLimits limits = {}) {
  auto result = read_yaml(text, limits);
  EXPECT_TRUE(result.has_value()) << text << "\n -> " << result.error().to_string();
  return result ? std::move(*result) : Value();
}

// The counterpart of read_ok: success is the failure here, and the unexpected tree is printed. The
// default ReadError returned then will usually fail the caller's checks as well.
ReadError read_error(std::string_view text, YamlReadLimits limits = {}) {
  auto result = read_yaml(text, limits);
  EXPECT_FALSE(result.has_value()) << text << "\n -> " << (result ? render(*result) : "");
  return result ? ReadError{} : result.error();
}

// Wraps the inner text in the given number of flow sequences: depth 2 with "x" gives [[x]].
std::string nested_sequences(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(YamlReader, PlainScalarsFollowTheCoreSchemaAndEveryScalarKeepsItsCharacters) {
  struct Case {
    const char* yaml;  // one sequence item
    // The typed value in the notation of render, so a quoted word is a string and an f: number a
    // float.
    const char* typed;
    // The characters expected from text(), without quotes or tag but otherwise as in the source.
    const char* written;
    // Whether the scalar was written unquoted; a tag changes the type but not this flag.
    bool plain;
  };
  // Spellings outside the schema stay strings instead of failing, such as yes, 0b101 or 1_000. A
  // decimal integer too large for 64 bits becomes a float, yet a hexadecimal one of that size
  // stays a string. Prefixes are case-sensitive, so 0x1F is 31 and 0X1F is text, and a leading
  // zero does not mean octal: 007 is 7.
  const Case cases[] = {
      {"1.0", "f:1", "1.0", true},
      {"\"1.0\"", "\"1.0\"", "1.0", false},
      {"true", "true", "true", true},
      {"True", "true", "True", true},
      {"FALSE", "false", "FALSE", true},
      {"'true'", "\"true\"", "true", false},
      {"yes", "\"yes\"", "yes", true},
      {"~", "null", "~", true},
      {"null", "null", "null", true},
      {"Null", "null", "Null", true},
      {"NULL", "null", "NULL", true},
      {"nUll", "\"nUll\"", "nUll", true},
      {"'~'", "\"~\"", "~", false},
      {"0x1F", "31", "0x1F", true},
      {"0X1F", "\"0X1F\"", "0X1F", true},
      {"0o17", "15", "0o17", true},
      {"0o18", "\"0o18\"", "0o18", true},
      {"0b101", "\"0b101\"", "0b101", true},
      {"+5", "5", "+5", true},
      {"-5", "-5", "-5", true},
      {"-0", "0", "-0", true},
      {"007", "7", "007", true},
      {"1_000", "\"1_000\"", "1_000", true},
      {"18446744073709551615", "18446744073709551615", "18446744073709551615", true},
      {"18446744073709551616", "f:1.8446744073709552e+19", "18446744073709551616", true},
      {"-9223372036854775808", "-9223372036854775808", "-9223372036854775808", true},
      {"-9223372036854775809", "f:-9.223372036854776e+18", "-9223372036854775809", true},
      {"0x10000000000000000", "\"0x10000000000000000\"", "0x10000000000000000", true},
      {"1e3", "f:1000", "1e3", true},
      {"-1.5E-2", "f:-0.015", "-1.5E-2", true},
      {"1.", "f:1", "1.", true},
      {".5", "f:0.5", ".5", true},
      {"+.5e1", "f:5", "+.5e1", true},
      {"1e400", "f:inf", "1e400", true},
      {"-1e400", "f:-inf", "-1e400", true},
      {"1e-400", "f:0", "1e-400", true},
      {"1e", "\"1e\"", "1e", true},
      {".", "\".\"", ".", true},
      {"1.2.3", "\"1.2.3\"", "1.2.3", true},
      {".inf", "f:inf", ".inf", true},
      {"-.inf", "f:-inf", "-.inf", true},
      {"+.Inf", "f:inf", "+.Inf", true},
      {".INF", "f:inf", ".INF", true},
      {".iNf", "\".iNf\"", ".iNf", true},
      {"\".inf\"", "\".inf\"", ".inf", false},
      {"-.nan", "\"-.nan\"", "-.nan", true},
      {"8080", "8080", "8080", true},
      {"'8080'", "\"8080\"", "8080", false},
      {"/usr/bin/env", "\"/usr/bin/env\"", "/usr/bin/env", true},
      {"''", "\"\"", "", false},
      // Tags: core tags decide whatever the style; the non-specific "!" makes a string; others are ignored.
      {"!!str 1", "\"1\"", "1", true},
      {"!!str ~", "\"~\"", "~", true},
      {"!!int \"42\"", "42", "42", false},
      {"!!float 1", "f:1", "1", true},
      {"!!float 0x10", "f:16", "0x10", true},
      {"!!bool 'true'", "true", "true", false},
      {"!!null ''", "null", "", false},
      {"! 12", "\"12\"", "12", true},
      {"!local 12", "12", "12", true},
      {"!local '12'", "\"12\"", "12", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    // The dash and space put the scalar at column 3, which the position check below relies on. For
    // a tagged row that column is where the tag starts.
    const std::string text = std::string("- ") + c.yaml + "\n";
    const auto result = read_yaml(text);
    if (!result) {
      ADD_FAILURE() << result.error().to_string();
      // Goes on to the next row, so one bad case does not hide the others.
      continue;
    }
    const Value& scalar = result->items().at(0);
    EXPECT_EQ(render(scalar), c.typed);
    EXPECT_EQ(scalar.text(), c.written);
    EXPECT_EQ(scalar.is_plain_scalar(), c.plain);
    EXPECT_TRUE(scalar.is_yaml());
    EXPECT_EQ(scalar.position(), (Position{1, 3}));
  }
}

TEST(YamlReader, NanWordsAreFloats) {
  for (const char* word : {".nan", ".NaN", ".NAN"}) {
    const Value value = read_ok(word);
    EXPECT_EQ(value.type(), Type::Float) << word;
    // NaN is unequal even to itself, so an ordinary comparison with an expected value could not
    // pass.
    EXPECT_TRUE(std::isnan(value.as_double())) << word;
  }
}

TEST(YamlReader, OnlyPlainNullWordsAndEmptyValuesSayAbsent) {
  // Five values close to null. Nothing after the colon, a tilde and the word null count as null,
  // while quotes or a !!str tag make a string. Being an empty scalar is narrower: it needs a plain
  // value with no characters, so neither the tilde nor '' qualifies.
  const Value root = read_ok("empty:\ntilde: ~\nquoted: ''\nword: null\nforced: !!str null\n");
  ASSERT_EQ(root.members().size(), 5u);
  const Value& empty = *root.find("empty");
  EXPECT_TRUE(empty.is_yaml_null());
  EXPECT_TRUE(empty.is_empty_scalar());
  EXPECT_EQ(empty.text(), "");
  // A value without characters still has a place: "empty:" takes six columns, so it sits at column
  // 7, right after the colon.
  EXPECT_EQ(empty.position(), (Position{1, 7}));
  EXPECT_TRUE(root.find("tilde")->is_yaml_null());
  EXPECT_FALSE(root.find("tilde")->is_empty_scalar());
  EXPECT_FALSE(root.find("quoted")->is_yaml_null());
  EXPECT_FALSE(root.find("quoted")->is_empty_scalar());
  EXPECT_TRUE(root.find("word")->is_yaml_null());
  EXPECT_FALSE(root.find("forced")->is_yaml_null());
}

TEST(YamlReader, BlockScalarsAreStringsWithTheirFoldedText) {
  struct Case {
    const char* yaml;
    const char* text;
  };
  // The content looks like numbers, booleans or nulls but must stay text. A | keeps line breaks
  // and |- drops the final one. With > a single break turns into a space and a blank line into one
  // break, so "null" and "words" join while "next" starts a new line. The + keeps trailing blank
  // lines.
  const Case cases[] = {
      {"v: |\n  1.0\n  true\n", "1.0\ntrue\n"},
      {"v: |-\n  42\n", "42"},
      {"v: >\n  null\n  words\n\n  next\n", "null words\nnext\n"},
      {"v: >+\n  ~\n\n", "~\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const Value root = read_ok(c.yaml);
    const Value& block = *root.find("v");
    EXPECT_EQ(block.type(), Type::String);
    EXPECT_EQ(block.text(), c.text);
    EXPECT_FALSE(block.is_plain_scalar());
  }
}

TEST(YamlReader, MappingsKeepDocumentOrderAndRepeatedKeys) {
  // "zeta" appears twice and both entries must survive in place. Keys are full values, so one can
  // be a float or, with the ? form, a sequence.
  const Value root = read_ok("zeta: 1\nalpha: [a, 'b']\nzeta: {x: ~}\n1.0: one\n? [k, 2]\n: complex\n");
  EXPECT_EQ(render(root), R"({"zeta": 1, "alpha": ["a", "b"], "zeta": {"x": null}, f:1: "one", ["k", 2]: "complex"})");
  EXPECT_TRUE(root.is_yaml());
  EXPECT_TRUE(root.find("alpha")->is_yaml());
  // Keys keep their characters too, so a typed reader finds them by the text written.
  ASSERT_NE(root.find("1.0"), nullptr);
  EXPECT_EQ(root.find("1.0")->text(), "one");
}

TEST(YamlReader, EveryValueCarriesItsStartPositionWithColumnsInBytes) {
  const Value root = read_ok("services:\n  web:\n    args: [-v, \"x\"]\n\xC3\xA9t\xC3\xA9: {k: [\xC3\xBC, y]}\n");
  const Value& web = *root.find("services")->find("web");
  EXPECT_EQ(root.position(), (Position{1, 1}));
  EXPECT_EQ(root.members()[0].key.position(), (Position{1, 1}));
  EXPECT_EQ(web.position(), (Position{3, 5}));
  const Value& args = *web.find("args");
  EXPECT_EQ(args.position(), (Position{3, 11}));
  EXPECT_EQ(args.items()[1].position(), (Position{3, 16}));
  const Member& summer = root.members()[1];
  EXPECT_EQ(summer.key.text(), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(summer.value.position(), (Position{4, 8}));
  const Value& list = *summer.value.find("k");
  EXPECT_EQ(list.position(), (Position{4, 12}));
  // The two-byte ü before it moves y from column 16 to 17.
  EXPECT_EQ(list.items()[1].position(), (Position{4, 17}));
}

TEST(YamlReader, AliasesCopyTheAnchoredValue) {
  // Anchors sit on a mapping, a sequence, single items and a nested value, and the aliases refer
  // to them from other branches and depths. One alias even serves as a key.
  const Value root = read_ok(
      "base: &base {port: 80, env: {A: '1'}}\n"
      "nested: [&inner [x, &word y], {k: &v [1, 2]}]\n"
      "copies: [*base, *inner, *word, *v]\n"
      "*word : key from alias\n"
      "redefined: [&r first, &r second, *r]\n"
      "siblings: [[&s z], *s]\n"
      "cousins: [a, [b, {c: [d, &d e]}], *d]\n"
      "merge: {<<: *base, port: 81}\n");
  EXPECT_EQ(render(*root.find("copies")),
            R"([{"port": 80, "env": {"A": "1"}}, ["x", "y"], "y", [1, 2]])");
  EXPECT_EQ(root.members()[3].key.text(), "y");
  // An alias takes the latest definition before it, so the reused name gives "second".
  EXPECT_EQ(render(*root.find("redefined")), R"(["first", "second", "second"])");
  // An anchor set inside a nested sequence stays known after that sequence has closed.
  EXPECT_EQ(render(*root.find("siblings")), R"([["z"], "z"])");
  EXPECT_EQ(render(*root.find("cousins")), R"(["a", ["b", {"c": ["d", "e"]}], "e"])");
  // "<<" is an ordinary key here: its mapping is kept as a value, and port is not merged with the
  // one from base.
  EXPECT_EQ(render(*root.find("merge")), R"({"<<": {"port": 80, "env": {"A": "1"}}, "port": 81})");
  // A copy keeps what the anchored scalar was: its characters and its plain style.
  const Value& copied_port = *root.find("copies")->items()[0].find("port");
  EXPECT_EQ(copied_port.text(), "80");
  EXPECT_TRUE(copied_port.is_plain_scalar());
}

TEST(YamlReader, AliasesNeedAnAnchorThatIsAlreadyComplete) {
  // In the second text the anchor belongs to a sequence that is still open, so it is as unknown as
  // a name that was never set. This rule keeps a value from containing itself.
  for (const char* text : {"a: *missing\n", "a: &self [1, *self]\n", "*x\n"}) {
    const ReadError error = read_error(text);
    EXPECT_EQ(error.category, ReadErrorCategory::Syntax) << text;
    EXPECT_TRUE(error.message.starts_with("unknown anchor")) << error.message;
  }
}

// Builds a short text whose expansion grows ninefold per level: a0 holds 9 strings, a1 stands for
// 81, and with nine levels a8 would stand for 9^9, or 387,420,489. Each level refers only to the
// one before it, so the anchors are complete when used.
std::string billion_laughs(int levels) {
  std::string text = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int level = 1; level < levels; ++level) {
    text += fmt::format("a{0}: &a{0} [", level);
    for (int i = 0; i < 9; ++i) text += fmt::format("{}*a{}", i ? ", " : "", level - 1);
    text += "]\n";
  }
  return text;
}

TEST(YamlReader, AliasBombsAreRefused) {
  const ReadError laughs = read_error(billion_laughs(9));
  EXPECT_EQ(laughs.category, ReadErrorCategory::Data);
  EXPECT_EQ(laughs.message, "repetition limit exceeded");
  // The first line has no alias, so an error pointing past it shows that the refusal comes while
  // copies are being made.
  EXPECT_GT(laughs.position.line, 1u);

  // Few values, but each a large text: the copied text is limited as well.
  std::string large = "big: &big " + std::string(100'000, 'x') + "\ncopies:\n";
  // A thousand copies of 100,000 characters would come to 100,000,000, from a text of little more
  // than 100,000.
  for (int i = 0; i < 1000; ++i) large += "  - *big\n";
  EXPECT_EQ(read_error(large).message, "repetition limit exceeded");
}

TEST(YamlReader, AliasExpansionLimitCountsEveryCopiedValue) {
  // Each alias of [1, 2] copies three values.
  const std::string text = "a: &a [1, 2]\nb: [*a, *a]\n";
  // Two aliases of three values make 6, and reaching the limit exactly is allowed.
  EXPECT_EQ(render(read_ok(text, {.max_alias_expansion = 6})), R"({"a": [1, 2], "b": [[1, 2], [1, 2]]})");
  const ReadError error = read_error(text, {.max_alias_expansion = 5});
  EXPECT_EQ(error.message, "repetition limit exceeded");
  // The first alias uses 3 of the 5 and the second would bring the total to 6, so the error points
  // at the second one, in column 9.
  EXPECT_EQ(error.position, (Position{2, 9}));
  // A single copy of anything in the text is always within the text budget.
  const std::string one_copy = "a: &a " + std::string(200'000, 'x') + "\nb: *a\n";
  // The copied scalar counts as one value against the limit of 1; its 200,000 characters are
  // measured separately.
  EXPECT_EQ(read_ok(one_copy, {.max_alias_expansion = 1}).find("b")->text().size(), 200'000u);
}

TEST(YamlReader, NestingIsLimitedAtTheConfiguredDepth) {
  // The default limit is 128 open sequences. The scalar inside the last one does not count as a
  // further level.
  const Value deepest = read_ok(nested_sequences(128, "x"));
  const Value* inner = &deepest;
  // 127 steps lead from the outermost sequence to the 128th, which holds the x.
  for (int level = 1; level < 128; ++level) inner = &inner->items().at(0);
  EXPECT_EQ(render(*inner), R"(["x"])");

  const ReadError too_deep = read_error(nested_sequences(129));
  EXPECT_EQ(too_deep.category, ReadErrorCategory::Data);
  EXPECT_EQ(too_deep.message, "recursion limit exceeded");
  // The error points at the bracket that goes one too deep, the 129th character.
  EXPECT_EQ(too_deep.position, (Position{1, 129}));

  // Far deeper input is refused just the same, without a deep C++ stack.
  EXPECT_EQ(read_error(std::string(1'000'000, '[')).message, "recursion limit exceeded");
  EXPECT_EQ(read_error(nested_sequences(3), {.max_depth = 2}).message, "recursion limit exceeded");
}

TEST(YamlReader, NestingThroughAliasesCountsTheCopiedDepth) {
  // The anchored value is 64 sequences deep inside the root sequence; an alias under k more
  // sequences reaches 1 + k + 64 levels.
  const auto text_with_alias_under = [](std::size_t k) {
    // With k = 63 the second item reaches 1 + 63 + 64 = 128 levels, just within the limit; k = 64
    // makes 129. Each part alone is shallow enough, so the depth of the copied value has to be
    // added at the alias.
    return "- &deep " + nested_sequences(64) + "\n- " + nested_sequences(k, "*deep") + "\n";
  };
  EXPECT_TRUE(read_yaml(text_with_alias_under(63)).has_value());
  const ReadError error = read_error(text_with_alias_under(64));
  EXPECT_EQ(error.message, "recursion limit exceeded");
  // The dash and space plus 64 brackets fill 66 columns, so the alias starts at 67.
  EXPECT_EQ(error.position, (Position{2, 67}));
}

TEST(YamlReader, TheTextMustHoldExactlyOneDocument) {
  // Comments and blank lines do not make a document, so these inputs fail as an early end of text
  // and not as null.
  for (const char* empty : {"", "# only a comment\n", "\n  \n"}) {
    SCOPED_TRACE(empty);
    const ReadError error = read_error(empty);
    EXPECT_EQ(error.category, ReadErrorCategory::Eof);
    EXPECT_EQ(error.message, "EOF while parsing a value");
  }

  // In contrast, a marker alone does open a document, whose value is an empty scalar.
  const Value lone_marker = read_ok("---\n");
  EXPECT_TRUE(lone_marker.is_empty_scalar());
  EXPECT_TRUE(lone_marker.is_yaml_null());
  EXPECT_EQ(render(read_ok("--- {a: 1}\n...\n# trailing comment\n")), R"({"a": 1})");

  // The second document is refused whatever it holds, even when both are empty.
  for (const char* two : {"a: 1\n---\nb: 2\n", "a\n...\n--- b\n", "---\n---\n"}) {
    SCOPED_TRACE(two);
    const ReadError error = read_error(two);
    EXPECT_EQ(error.message, "deserializing from YAML containing more than one document is not supported");
  }
  // The error points at the marker that opens the second document.
  EXPECT_EQ(read_error("a: 1\n---\nb: 2\n").position, (Position{2, 1}));
}

TEST(YamlReader, LibyamlFailuresAreSyntaxErrorsAtTheProblem) {
  struct Case {
    // A std::string and not a char pointer, because two rows contain zero bytes.
    std::string text;
    const char* message;
    Position at;
  };
  const Case cases[] = {
      {"a:\n  b: 1\n c: 2\n", "did not find expected key", {3, 2}},
      {"list: [1, 2\n", "did not find expected ',' or ']'", {2, 1}},
      {"a: 'open\n", "found unexpected end of stream", {2, 1}},
      {"a: b: c\n", "mapping values are not allowed in this context", {1, 5}},
      {"ok: yes\nbad: \xFF\n", "invalid leading UTF-8 octet", {2, 6}},
      {"\xC3\xA9: \xC3\x28\n", "invalid trailing UTF-8 octet", {1, 6}},
      {std::string("a: b\0c\n", 7), "control characters are not allowed", {1, 5}},
      // A UTF-16 byte order mark does not switch the reader away from UTF-8.
      {std::string("\xFF\xFE" "a\0:\0 \0b\0", 10), "invalid leading UTF-8 octet", {1, 1}},
  };
  for (const Case& c : cases) {
    // PrintToString escapes zero and invalid bytes, so the trace stays readable.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const ReadError error = read_error(c.text);
    EXPECT_EQ(error.category, ReadErrorCategory::Syntax);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.position, c.at);
  }
}

TEST(YamlReader, TagsThatTheValueDoesNotFitAreRefused) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A core tag is a demand, not a hint. Untagged, an integer beyond 64 bits would become a float
  // and yes a string, but under !!int or !!bool they are errors. Sequences and mappings have a
  // wording of their own that names what was found.
  const Case cases[] = {
      {"x: !!int eighty\n", "invalid value for tag !!int"},
      {"x: !!int 99999999999999999999\n", "invalid value for tag !!int"},
      {"x: !!int -0x1\n", "invalid value for tag !!int"},
      {"x: !!bool yes\n", "invalid value for tag !!bool"},
      {"x: !!null 0\n", "invalid value for tag !!null"},
      {"x: !!float 1_0\n", "invalid value for tag !!float"},
      {"x: !!map scalar\n", "invalid value for tag !!map"},
      {"x: !!str [1]\n", "a sequence cannot have tag !!str"},
      {"x: !!seq {a: 1}\n", "a mapping cannot have tag !!seq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ReadError error = read_error(c.text);
    EXPECT_EQ(error.category, ReadErrorCategory::Data);
    EXPECT_EQ(error.message, c.message);
    // The error points at the tag in column 4, not at the value after it.
    EXPECT_EQ(error.position, (Position{1, 4}));
  }
  // Matching collection tags change nothing in the result. !!set is accepted on a mapping, where a
  // key without a value gets null.
  EXPECT_EQ(render(read_ok("a: !!seq [1]\nb: !!map {k: v}\nc: !!set {k}\n")),
            R"({"a": [1], "b": {"k": "v"}, "c": {"k": null}})");
}

TEST(YamlReader, AUtf8ByteOrderMarkIsSkipped) {
  const Value root = read_ok("\xEF\xBB\xBFkey: value\n");
  EXPECT_EQ(render(root), R"({"key": "value"})");
  // The three bytes of the mark do not count as columns, so the key still starts at column 1.
  EXPECT_EQ(root.members()[0].key.position(), (Position{1, 1}));
}

TEST(YamlReader, TenMebibyteScalarsAreRead) {
  // 10 shifted left by 20 is 10,485,760 bytes. The same size is tried as a plain, a quoted and a
  // block scalar.
  const std::size_t size = 10u << 20;
  const std::string plain = "a: " + std::string(size, 'p') + "\n";
  EXPECT_EQ(read_ok(plain).find("a")->text().size(), size);

  const std::string quoted = "a: \"" + std::string(size, 'q') + "\"\n";
  EXPECT_EQ(read_ok(quoted).find("a")->text().size(), size);

  std::string literal = "a: |\n";
  // Each source line has 1026 bytes: two of indentation, 1023 letters and the line break. Reading
  // removes the indentation, which leaves 1024.
  const std::string line = "  " + std::string(1023, 'l') + "\n";
  while (literal.size() < size) literal += line;
  const Value block = read_ok(literal);
  // Taking off the 5 bytes of "a: |\n" leaves whole lines. The loop stops after 10,221 of them, so
  // the expected text has 10,221 * 1024 = 10,466,304 bytes.
  EXPECT_EQ(block.find("a")->text().size(), (literal.size() - 5) / line.size() * 1024);
}

}  // namespace
}  // namespace corvane::document
