/*
 * Pins down the exact text of the JSON writer, both through write_json on a finished Value tree
 * and through JsonWriter, which builds text call by call. Many tests feed the output back through
 * read_ok, so writer and reader are held to the same rules and a change on either side can fail
 * here. The tables put an input beside its expected text, and the streaming tests run one call
 * sequence in both styles. Comparisons are byte for byte, so a changed space, indent or number
 * format counts as a failure.
 */
#include "document/json_writer.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/json_read_ok.hpp"

#include "document/json_reader.hpp"

namespace corvane::document {
namespace {

using std::string_literals::operator""s;

using testing::read_ok;

// Holds one member of each JSON kind and no whitespace, so it must equal the compact output
// exactly. The key "k" appears twice inside "nested", so the test also fails if reading or writing
// merges repeated members or reorders them.
const char* const kDocument =
    R"({"name":"web","port":8080,"ratio":0.5,"neg":-3,"on":true,"off":false,"none":null,)"
    R"("args":["--a","b",[]],"env":{},"nested":{"k":[1,{"x":"y"}],"k":2}})";

// The same tree with two spaces per level and one space after a colon. Empty containers stay on
// their line as [] and {}, and the text ends at the last brace without a newline.
const char* const kPretty = R"({
  "name": "web",
  "port": 8080,
  "ratio": 0.5,
  "neg": -3,
  "on": true,
  "off": false,
  "none": null,
  "args": [
    "--a",
    "b",
    []
  ],
  "env": {},
  "nested": {
    "k": [
      1,
      {
        "x": "y"
      }
    ],
    "k": 2
  }
})";

TEST(JsonWriter, WritesValuesCompactAndPretty) {
  const Value value = read_ok(kDocument);
  // Calling without a style must give the same text as asking for Compact.
  EXPECT_EQ(write_json(value), kDocument);
  EXPECT_EQ(write_json(value, JsonStyle::Compact), kDocument);
  EXPECT_EQ(write_json(value, JsonStyle::Pretty), kPretty);
  // Layout is not part of a value: the pretty text reads back to a tree that is written compactly
  // again.
  EXPECT_EQ(write_json(read_ok(kPretty)), kDocument);
}

TEST(JsonWriter, WritesScalarsAndEmptyContainersOnOneLine) {
  struct Case {
    Value value;
    const char* compact;
    const char* pretty;
  };
  // The integer rows sit at the ends of the 64-bit ranges. 18446744073709551615 does not fit a
  // signed integer, and -9223372036854775808 has no positive signed counterpart, so negating it
  // before printing would overflow. The last row shows that an outer array breaks into lines while
  // the empty containers inside it do not.
  const Case cases[] = {
      {Value::null(), "null", "null"},
      {Value::boolean(true), "true", "true"},
      {Value::unsigned_integer(0), "0", "0"},
      {Value::unsigned_integer(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615",
       "18446744073709551615"},
      {Value::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808", "-9223372036854775808"},
      {Value::string("s"), R"("s")", R"("s")"},
      {Value::array({}), "[]", "[]"},
      {Value::object({}), "{}", "{}"},
      {Value::array({Value::array({}), Value::object({})}), "[[],{}]", "[\n  [],\n  {}\n]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_json(c.value), c.compact);
    EXPECT_EQ(write_json(c.value, JsonStyle::Pretty), c.pretty);
  }
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControls) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\0"s, R"("\u0000")"},
      {"\x01\x1A\x1F", R"("\u0001\u001a\u001f")"},
      {"\x7F", "\"\x7F\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
      {"a\"b\\c\nd", R"("a\"b\\c\nd")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_json(Value::string(c.text)), c.written);
    // The streaming call must escape just as write_json does, and reading the text back must
    // restore the original bytes.
    JsonWriter writer;
    writer.string(c.text);
    EXPECT_EQ(writer.text(), c.written);
    EXPECT_EQ(read_ok(c.written).text(), c.text);
  }
  // Keys need the same escaping as string values; a raw quote in a key would end it early.
  JsonWriter keys;
  keys.begin_object().key("a\"\n").integer(1).end_object();
  EXPECT_EQ(keys.text(), R"({"a\"\n":1})");
}

TEST(JsonWriter, WritesDoublesInTheirShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers keep a ".0" so that they read back as floats and not as integers. Plain digits
  // are used from 1e-5 up to just below 1e16: 9999999999999998.0 is written out, 1e16 is not, and
  // 9.99e-6 already takes an exponent. JSON has no NaN or infinity, so those become null.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.75, "-2.75"},
      {0.30000000000000004, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {-2.5e20, "-2.5e20"},
      {1e100, "1e100"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1e-5, "0.00001"},
      {1.2345e-5, "0.000012345"},
      {-1e-5, "-0.00001"},
      {9.99e-6, "9.99e-6"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    JsonWriter writer;
    writer.floating(c.value);
    EXPECT_EQ(writer.text(), c.text) << c.value;
    EXPECT_EQ(write_json(Value::floating(c.value)), c.text) << c.value;
    // Non-finite values were written as null, so there is no number to read back.
    if (std::isfinite(c.value)) {
      const Value back = read_ok(c.text);
      EXPECT_EQ(back.type(), Type::Float) << c.text;
      EXPECT_EQ(back.as_double(), c.value) << c.text;
      // -0.0 compares equal to 0.0, so the check above would miss a lost sign.
      EXPECT_EQ(std::signbit(back.as_double()), std::signbit(c.value)) << c.text;
    }
  }
}

TEST(JsonWriter, WritesFloatsInTheirOwnShortestForm) {
  struct Case {
    float value;
    const char* text;
  };
  // The digits must be the fewest that identify the float, not its double value. Widened to double
  // first, 0.1f would print as 0.10000000149011612; likewise 1.17549435e-38f needs just
  // 1.1754944e-38.
  const Case cases[] = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {-0.0f, "-0.0"},
      {0.5f, "0.5"},
      {2.5f, "2.5"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e38"},
      {1e-7f, "1e-7"},
      {1.17549435e-38f, "1.1754944e-38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    JsonWriter writer;
    writer.floating32(c.value);
    EXPECT_EQ(writer.text(), c.text) << c.value;
  }
}

TEST(JsonWriter, StreamsCompactAndPretty) {
  // One sequence of calls serves both styles, so the style alone accounts for the difference in
  // text. Inside an object a key call comes before its value; inside an array the values follow
  // each other directly. The writer places commas and line breaks itself.
  const auto build = [](JsonWriter& w) {
    w.begin_object();
    w.key("name").string("web");
    w.key("ports").begin_array().unsigned_integer(80).integer(-1).floating(2.5).end_array();
    w.key("empty").begin_object().end_object();
    w.key("list").begin_array().end_array();
    w.key("flags").begin_array().boolean(true).null().floating32(0.1f).end_array();
    // A finished tree can be dropped in where a streamed value is expected.
    w.key("doc").value(Value::array({Value::object({}), Value::unsigned_integer(1)}));
    w.end_object();
  };
  JsonWriter compact;
  build(compact);
  EXPECT_EQ(compact.text(),
            R"({"name":"web","ports":[80,-1,2.5],"empty":{},"list":[],"flags":[true,null,0.1],"doc":[{},1]})");
  JsonWriter pretty(JsonStyle::Pretty);
  build(pretty);
  const std::string golden = R"({
  "name": "web",
  "ports": [
    80,
    -1,
    2.5
  ],
  "empty": {},
  "list": [],
  "flags": [
    true,
    null,
    0.1
  ],
  "doc": [
    {},
    1
  ]
})";
  EXPECT_EQ(pretty.text(), golden);
  // text() has to leave the content in place, or take() would return something else here.
  EXPECT_EQ(pretty.take(), golden);
}

TEST(JsonWriter, WritesValuesInsideStreamedContainers) {
  JsonWriter writer(JsonStyle::Pretty);
  writer.begin_array();
  // The inserted tree has to continue from the writer's current depth. The object sits at two
  // spaces, its key at four and the 1 at six; restarting at zero would break the layout.
  writer.value(read_ok(R"({"a":[1]})"));
  writer.value(Value::string("x"));
  writer.end_array();
  EXPECT_EQ(writer.text(), "[\n  {\n    \"a\": [\n      1\n    ]\n  },\n  \"x\"\n]");
}

TEST(JsonWriter, RoundTripsReadValues) {
  // Includes the integers one step outside the 64-bit ranges, doubles near both ends of their
  // range, escaped and raw non-ASCII text, and repeated or empty keys.
  const char* const documents[] = {
      "0",
      "-0",
      "-1",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "0.1",
      "-0.0",
      "1e16",
      "1E-7",
      "123456789.125",
      "1e-400",
      "4.9e-324",
      "1.7976931348623157e308",
      R"("\u0000\u001f\"\\\/\b\f\n\r\t\ud83d\ude00 é")",
      R"({"a":{"a":{"a":[]}},"a":[{},[[]]],"":""})",
      R"([true,false,null,1,-1,1.5,"s",[],{}])",
      kDocument,
  };
  for (const char* text : documents) {
    const Value first = read_ok(text);
    for (JsonStyle style : {JsonStyle::Compact, JsonStyle::Pretty}) {
      const std::string written = write_json(first, style);
      const Value second = read_ok(written);
      // Trees are compared instead of texts because the input spelling need not survive: 1E-7
      // comes back as 1e-7.
      EXPECT_EQ(second, first) << text << " -> " << written;
      // Writing must settle after one pass, so a second pass in the same style gives identical
      // bytes.
      EXPECT_EQ(write_json(second, style), written) << text;
    }
  }
}

}  // namespace
}  // namespace corvane::document
