/*
 * Checks the step that turns an untyped Value into strings, integers, collections, variant indexes
 * and structs, along with the exact wording of its errors. Most tests build a Value by hand, pass
 * it to one read function and look at either the result or the error message. ReadMode matters for
 * YAML scalars, which carry both a typed value and the characters written: one mode can use the
 * characters, the other goes by the type. The StructReader tests go through read_pair, which shows
 * the order a caller follows: read the fields first, then require the mandatory ones.
 */
#include "document/typed_reader.hpp"

#include <array>

#include <gtest/gtest.h>

namespace corvane::document {
namespace {

// Pairs a typed value with the characters as written; the final true marks the scalar as plain,
// that is, unquoted.
Value yaml_plain(Value typed, std::string written) { return Value::yaml_scalar(std::move(typed), std::move(written), true); }
// For a quoted scalar the typed value is a string with the same text, however much it looks like a
// number.
Value yaml_quoted(std::string text) { return Value::yaml_scalar(Value::string(text), text, false); }

TEST(TypedReader, DescribesWhatWasFound) {
  struct Case {
    Value found;
    const char* text;
  };
  // Scalars show their value, containers just their kind. The float 2 is described as `2.0`, which
  // keeps it apart from the integer `2` in a message.
  const Case cases[] = {
      {Value::null(), "null"},
      {Value::boolean(true), "boolean `true`"},
      {Value::integer(-5), "integer `-5`"},
      {Value::unsigned_integer(5), "integer `5`"},
      {Value::floating(1.5), "floating point `1.5`"},
      {Value::floating(2), "floating point `2.0`"},
      {Value::string("x"), "string \"x\""},
      {Value::array({}), "sequence"},
      {Value::object({}), "map"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_found(c.found), c.text);
}

TEST(TypedReader, ListsExpectedWords) {
  constexpr std::array<std::string_view, 1> one{"a"};
  constexpr std::array<std::string_view, 2> two{"merge", "replace"};
  constexpr std::array<std::string_view, 3> three{"never", "limited", "always"};
  // The wording changes with the count: one word stands alone, two are joined by "or", and three
  // become a list after "one of".
  EXPECT_EQ(expected_words(one), "`a`");
  EXPECT_EQ(expected_words(two), "`merge` or `replace`");
  EXPECT_EQ(expected_words(three), "one of `never`, `limited`, `always`");
}

TEST(TypedReader, TextInDirectYamlIsTheWrittenCharacters) {
  const Value plain_float = yaml_plain(Value::floating(1.0), "1.0");
  const Value tilde = yaml_plain(Value::null(), "~");
  // Without a mode argument the written characters win over the type, so 1.0 stays "1.0" and even
  // a tilde is text.
  EXPECT_EQ(read_string(plain_float).value(), "1.0");
  EXPECT_EQ(read_string(tilde).value(), "~");
  EXPECT_EQ(read_string(plain_float, ReadMode::Typed).error().message,
            "invalid type: floating point `1.0`, expected a string");
  // This integer was not built as a YAML scalar, so there are no written characters to fall back
  // on and it is refused in the default mode too.
  EXPECT_EQ(read_string(Value::unsigned_integer(1)).error().message, "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_string(yaml_quoted("8080"), ReadMode::Typed).value(), "8080");
}

TEST(TypedReader, IntegersAreRangeChecked) {
  // Two kinds of failure are kept apart. An integer outside the target range is an "invalid
  // value", as 65536 is for u16, while a float or a string is an "invalid type".
  EXPECT_EQ(read_integer<std::uint16_t>(Value::unsigned_integer(65535)).value(), 65535);
  EXPECT_EQ(read_integer<std::uint16_t>(Value::unsigned_integer(65536)).error().message,
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(read_integer<std::uint32_t>(Value::integer(-1)).error().message,
            "invalid value: integer `-1`, expected u32");
  // The lowest 32-bit value is accepted and the one below it refused. The LL suffix makes the
  // literals long long whatever the platform's int and long are.
  EXPECT_EQ(read_integer<std::int32_t>(Value::integer(-2147483648LL)).value(), -2147483648LL);
  EXPECT_FALSE(read_integer<std::int32_t>(Value::integer(-2147483649LL)));
  EXPECT_EQ(read_integer<std::uint32_t>(Value::floating(1.5)).error().message,
            "invalid type: floating point `1.5`, expected u32");
  // Quoted digits are a string and are not parsed into a number.
  EXPECT_EQ(read_integer<std::uint16_t>(yaml_quoted("8080")).error().message,
            "invalid type: string \"8080\", expected u16");
}

TEST(TypedReader, EmptyYamlValueIsAnEmptyCollectionOnlyWhenReadDirectly) {
  // This null has no characters at all, as after a key with nothing behind its colon. The tilde
  // below is null as well, but somebody wrote it, so it does not count as an empty collection.
  const Value empty = yaml_plain(Value::null(), "");
  EXPECT_TRUE(read_string_list(empty).value().empty());
  EXPECT_TRUE(read_string_map(empty).value().empty());
  EXPECT_EQ(read_string_map(empty, ReadMode::Typed).error().message, "invalid type: null, expected a map");
  const Value tilde = yaml_plain(Value::null(), "~");
  EXPECT_EQ(read_string_list(tilde).error().message, "invalid type: null, expected a sequence");
}

// Unlike a struct, where a repeated field is an error, a string map lets the later entry replace
// the earlier one.
TEST(TypedReader, MapsKeepTheLastOfRepeatedKeys) {
  Object members;
  members.push_back({Value::string("A"), Value::string("1")});
  members.push_back({Value::string("A"), Value::string("2")});
  const auto map = read_string_map(Value::object(std::move(members)));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("A"), "2");
}

TEST(TypedReader, VariantTagsAcceptWordsAndPositions) {
  constexpr std::array<std::string_view, 2> types{"binary", "static"};
  // A tag may be the word or its zero-based position, and both give the index into the list. Words
  // are case-sensitive. An index of 2 is an "invalid value" for two types, whereas -1 is an
  // "invalid type" because a negative number cannot be an index at all.
  EXPECT_EQ(read_variant_tag(Value::string("static"), types).value(), 1u);
  EXPECT_EQ(read_variant_tag(Value::unsigned_integer(1), types).value(), 1u);
  EXPECT_EQ(read_variant_tag(Value::string("Static"), types).error().message,
            "unknown variant `Static`, expected `binary` or `static`");
  EXPECT_EQ(read_variant_tag(Value::unsigned_integer(2), types).error().message,
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(read_variant_tag(Value::boolean(true), types).error().message,
            "invalid type: boolean `true`, expected variant identifier");
  EXPECT_EQ(read_variant_tag(Value::integer(-1), types).error().message,
            "invalid type: integer `-1`, expected variant identifier");
}

// The order matters: a name's position here is the field number given to the callback in
// read_pair, and also its place in the array form.
constexpr std::array<std::string_view, 2> kPairFields{"first", "second"};

struct Pair {
  std::string first;
  std::uint32_t second = 0;
};

// Reads a struct in two steps. The reader matches members to kPairFields and calls the lambda with
// the field number and value; the lambda stores the converted result or returns its error. The
// check for required fields follows, since fields still missing are known only once the input has
// been gone through.
ReadResult<Pair> read_pair(const Value& value) {
  Pair out;
  StructReader reader("Pair", kPairFields, /*accepts_array_form=*/true);
  auto read = reader.read(value, ReadMode::Direct, [&](std::size_t field, const Value& v) -> ReadResult<void> {
    // Field 0 is "first"; the other number, 1, falls through to "second". Adding a name to
    // kPairFields needs another branch here, or its value would be stored in `second`.
    if (field == 0) return assign(out.first, read_string(v));
    return assign(out.second, read_integer<std::uint32_t>(v));
  });
  if (!read) return read_failure(std::move(read.error()));
  if (auto required = reader.require({0, 1}); !required) return read_failure(std::move(required.error()));
  return out;
}

// Builds an object with its members in the given order, repeats included. The fixed position lets
// a test check where an error points.
Value pair_object(std::vector<std::pair<std::string, Value>> entries) {
  Object members;
  for (auto& [key, value] : entries) members.push_back({Value::string(key), std::move(value)});
  return Value::object(std::move(members), Position{3, 4});
}

TEST(StructReader, ReadsFieldsAndReportsTheRecordsMessages) {
  // Fields may come in any order, and the unknown "other" is skipped without an error.
  auto ok = read_pair(pair_object({{"second", Value::unsigned_integer(2)}, {"other", Value::null()},
                                   {"first", Value::string("a")}}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, "a");
  EXPECT_EQ(ok->second, 2u);

  // The repeat is refused even though both values are equal.
  auto duplicate = read_pair(pair_object({{"first", Value::string("a")}, {"first", Value::string("a")}}));
  EXPECT_EQ(duplicate.error().message, "duplicate field `first`");

  auto missing = read_pair(pair_object({{"second", Value::unsigned_integer(2)}}));
  EXPECT_EQ(missing.error().message, "missing field `first`");
  // A missing field has no position of its own, so the error points at the enclosing object.
  EXPECT_EQ(missing.error().position, (Position{3, 4}));

  EXPECT_EQ(read_pair(Value::string("x")).error().message, "invalid type: string \"x\", expected struct Pair");
}

TEST(StructReader, AcceptsTheJsonArrayFormOfExactLength) {
  Array items;
  items.push_back(Value::string("a"));
  items.push_back(Value::unsigned_integer(7));
  // Items are matched by place: "a" becomes field 0 and 7 becomes field 1.
  auto ok = read_pair(Value::array(items));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->second, 7u);

  items.pop_back();
  EXPECT_EQ(read_pair(Value::array(items)).error().message,
            "invalid length 1, expected struct Pair with 2 elements");
  // The array form is for JSON alone. Marked as YAML, even an empty array is reported as the wrong
  // type and not as the wrong length.
  EXPECT_EQ(read_pair(Value::array({}).from_yaml()).error().message,
            "invalid type: sequence, expected struct Pair");
}

}  // namespace
}  // namespace corvane::document
