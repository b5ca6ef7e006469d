/*
 * Pins a strict JSON reader: which value each text gives, where each value starts, and the
 * category, message and position of each refusal. Accepted texts go through read_ok, which reports
 * an unexpected error and carries on with a default value, and the tables of refused texts go
 * through expect_errors. Positions are a line and a column, both from 1, with columns counted in
 * bytes. The last tests guard the costs: nesting depth must not use the machine stack, and long
 * strings must not take quadratic time.
 */
#include "document/json_reader.hpp"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/json_read_ok.hpp"

namespace corvane::document {
namespace {

using std::string_literals::operator""s;

using testing::read_ok;

// Takes a std::string, not a C string, so that expected texts can hold a NUL.
Value str(std::string text) { return Value::string(std::move(text)); }
Value arr(Array items) { return Value::array(std::move(items)); }
// Keeps the pairs in the order given and does not merge equal keys, so a row can state repeats.
// The list is taken by value so that its values can be moved out.
Value obj(std::vector<std::pair<std::string, Value>> members) {
  Object out;
  for (auto& [key, value] : members) out.push_back(Member{Value::string(key), std::move(value)});
  return Value::object(std::move(out));
}

TEST(JsonReader, ReadsNumbersAsTheirKind) {
  struct Case {
    std::string text;
    Type type;
    Value expected;
  };
  // Without a fraction or exponent a number is Unsigned, or Integer if below zero, as long as 64
  // bits hold it: 18446744073709551615 is the last Unsigned, and one more becomes a Float. A
  // fraction or exponent makes it a Float even when it is whole, as in 1E2.
  const Case cases[] = {
      {"0", Type::Unsigned, Value::unsigned_integer(0)},
      // "-0" is the integer zero: Value::integer stores it as Unsigned 0.
      {"-0", Type::Unsigned, Value::unsigned_integer(0)},
      {"7", Type::Unsigned, Value::unsigned_integer(7)},
      {"-7", Type::Integer, Value::integer(-7)},
      {"18446744073709551615", Type::Unsigned, Value::unsigned_integer(18446744073709551615ULL)},
      {"18446744073709551616", Type::Float, Value::floating(18446744073709551616.0)},
      {"-9223372036854775808", Type::Integer, Value::integer(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", Type::Float, Value::floating(-9223372036854775809.0)},
      {"123456789012345678901234567890", Type::Float, Value::floating(1.2345678901234568e29)},
      {"0.0", Type::Float, Value::floating(0.0)},
      {"1.0", Type::Float, Value::floating(1.0)},
      {"1.5", Type::Float, Value::floating(1.5)},
      {"-1.5e3", Type::Float, Value::floating(-1500.0)},
      {"1E2", Type::Float, Value::floating(100.0)},
      {"1e+2", Type::Float, Value::floating(100.0)},
      {"25e-1", Type::Float, Value::floating(2.5)},
      {"0.1", Type::Float, Value::floating(0.1)},
      {"0.30000000000000004", Type::Float, Value::floating(0.30000000000000004)},
      {"2.2250738585072014e-308", Type::Float, Value::floating(2.2250738585072014e-308)},
      {"5e-324", Type::Float, Value::floating(5e-324)},
      {"1.7976931348623157e308", Type::Float, Value::floating(1.7976931348623157e308)},
      {"1e-400", Type::Float, Value::floating(0.0)},  // underflow reads as zero
      {"0e999999999999999999", Type::Float, Value::floating(0.0)},
      // Correct rounding at a halfway case (2^53 + 1).
      {"9007199254740993", Type::Unsigned, Value::unsigned_integer(9007199254740993ULL)},
      {"9007199254740993.0", Type::Float, Value::floating(9007199254740992.0)},
  };
  for (const Case& c : cases) {
    const Value value = read_ok(c.text);
    EXPECT_EQ(value.type(), c.type) << c.text;
    EXPECT_EQ(value, c.expected) << c.text;
  }
  // A negative zero compares equal to a positive one, so the sign has to be asked for directly. It
  // must survive underflow as well.
  EXPECT_TRUE(std::signbit(read_ok("-1e-400").as_double()));
  EXPECT_TRUE(std::signbit(read_ok("-0.0").as_double()));
}

TEST(JsonReader, ReadsScalarsStringsAndContainers) {
  struct Case {
    std::string text;
    Value expected;
  };
  // Two surrogate escapes join into one character: d83d and de00 give 0x10000 + 0x3D * 0x400 +
  // 0x200 = 0x1F600, which is F0 9F 98 80 in UTF-8. The pair dbff and dfff gives U+10FFFF, the
  // last code point.
  const Case cases[] = {
      {"null", Value::null()},
      {"true", Value::boolean(true)},
      {"false", Value::boolean(false)},
      {" \t\r\n 1 \n\t", Value::unsigned_integer(1)},
      {R"("")", str("")},
      {R"("plain")", str("plain")},
      {R"("\"\\\/\b\f\n\r\t")", str("\"\\/\b\f\n\r\t")},
      {R"("\u0000")", str("\0"s)},
      {R"("\u0041\u00e9\u20AC")", str("A\xC3\xA9\xE2\x82\xAC")},
      {R"("\ud83d\ude00")", str("\xF0\x9F\x98\x80")},
      {R"("\uDBFF\uDFFF")", str("\xF4\x8F\xBF\xBF")},
      {"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", str("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")},
      {"\"\x7F\"", str("\x7F")},
      {"[]", arr({})},
      {"{}", obj({})},
      {"[1,[2,[]],{}]", arr({Value::unsigned_integer(1), arr({Value::unsigned_integer(2), arr({})}), obj({})})},
      {R"({"b":1,"a":2,"b":3})",
       obj({{"b", Value::unsigned_integer(1)}, {"a", Value::unsigned_integer(2)}, {"b", Value::unsigned_integer(3)}})},
      {R"( { "k" : [ true , null ] , "o" : { "" : "" } } )",
       obj({{"k", arr({Value::boolean(true), Value::null()})}, {"o", obj({{"", str("")}})}})},
  };
  // The expected values were not read from any text, so equality has to look at content and leave
  // positions out.
  for (const Case& c : cases) EXPECT_EQ(read_ok(c.text), c.expected) << c.text;
}

TEST(JsonReader, KeepsRepeatedKeysInDocumentOrder) {
  const Value value = read_ok(R"({"z":1,"a":2,"z":3})");
  // Stops before the indexing below could run past the end.
  ASSERT_EQ(value.members().size(), 3u);
  EXPECT_EQ(value.members()[0].key.text(), "z");
  EXPECT_EQ(value.members()[1].key.text(), "a");
  EXPECT_EQ(value.members()[2].key.text(), "z");
  EXPECT_EQ(value.members()[2].value, Value::unsigned_integer(3));
  // Comparing addresses shows that a lookup returns the first of the repeated members, not an
  // equal copy or the last one.
  EXPECT_EQ(value.find("z"), &value.members()[0].value);
}

TEST(JsonReader, GivesEveryValueItsStartPosition) {
  const std::string text =
      "{\n"
      "  \"a\": [1, \"x\"],\n"
      "  \"b\": {\"c\": null}\n"
      "}";
  const Value root = read_ok(text);
  EXPECT_EQ(root.position(), (Position{1, 1}));
  const Member& a = root.members()[0];
  EXPECT_EQ(a.key.position(), (Position{2, 3}));
  EXPECT_EQ(a.value.position(), (Position{2, 8}));
  EXPECT_EQ(a.value.items()[0].position(), (Position{2, 9}));
  EXPECT_EQ(a.value.items()[1].position(), (Position{2, 12}));
  const Member& b = root.members()[1];
  EXPECT_EQ(b.key.position(), (Position{3, 3}));
  EXPECT_EQ(b.value.position(), (Position{3, 8}));
  EXPECT_EQ(b.value.members()[0].key.position(), (Position{3, 9}));
  EXPECT_EQ(b.value.members()[0].value.position(), (Position{3, 14}));
  // Columns count bytes, also after multi-byte characters; a CR alone ends no line.
  const Value line = read_ok("[\"\xC3\xA9\", 2,\r 3]");
  // The two-byte character fills columns 3 and 4, so the 2 lands on column 8. The CR takes column
  // 10 of the same line, and the 3 follows at 12.
  EXPECT_EQ(line.items()[1].position(), (Position{1, 8}));
  EXPECT_EQ(line.items()[2].position(), (Position{1, 12}));
}

struct ErrorCase {
  std::string text;
  ReadErrorCategory category;
  std::string message;
  std::uint32_t line;
  std::uint32_t column;
};

// A text that is wrongly accepted ends this helper and skips the later rows of its table, but the
// calling test goes on. The other mismatches are recorded and the loop continues.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    const auto result = read_json(c.text);
    ASSERT_FALSE(result.has_value()) << "text: " << c.text;
    const ReadError& error = result.error();
    EXPECT_EQ(error.category, c.category) << "text: " << c.text << " -> " << error.to_string();
    EXPECT_EQ(error.message, c.message) << "text: " << c.text;
    EXPECT_EQ(error.position, (Position{c.line, c.column})) << "text: " << c.text << " -> " << error.to_string();
  }
}

constexpr auto Syntax = ReadErrorCategory::Syntax;
constexpr auto Eof = ReadErrorCategory::Eof;

// The position is one past the last byte, so `[1` fails at column 3, and a text ending in a
// newline fails at column 1 of the next line. The message names what was left open: a string, list
// or object, or a value when a number or literal was cut short.
TEST(JsonReader, ReportsTruncatedTextAsEof) {
  expect_errors({
      {"", Eof, "EOF while parsing a value", 1, 1},
      {"   ", Eof, "EOF while parsing a value", 1, 4},
      {"\n\n", Eof, "EOF while parsing a value", 3, 1},
      {"[", Eof, "EOF while parsing a list", 1, 2},
      {"[1", Eof, "EOF while parsing a list", 1, 3},
      {"[1,", Eof, "EOF while parsing a list", 1, 4},
      {"[\n1,\n2\n", Eof, "EOF while parsing a list", 4, 1},
      {"{", Eof, "EOF while parsing an object", 1, 2},
      {R"({"a")", Eof, "EOF while parsing an object", 1, 5},
      {R"({"a":)", Eof, "EOF while parsing an object", 1, 6},
      {R"({"a":1)", Eof, "EOF while parsing an object", 1, 7},
      {R"({"a":1,)", Eof, "EOF while parsing an object", 1, 8},
      {R"({"a)", Eof, "EOF while parsing a string", 1, 4},
      {R"("abc)", Eof, "EOF while parsing a string", 1, 5},
      {R"("abc\)", Eof, "EOF while parsing a string", 1, 6},
      {R"("\u12)", Eof, "EOF while parsing a string", 1, 6},
      {R"("\ud800)", Eof, "EOF while parsing a string", 1, 8},
      {R"("\ud800\)", Eof, "EOF while parsing a string", 1, 9},
      {R"("\ud800\u)", Eof, "EOF while parsing a string", 1, 10},
      {"tru", Eof, "EOF while parsing a value", 1, 4},
      {"[nul", Eof, "EOF while parsing a value", 1, 5},
      {"-", Eof, "EOF while parsing a value", 1, 2},
      {"1.", Eof, "EOF while parsing a value", 1, 3},
      {"1e", Eof, "EOF while parsing a value", 1, 3},
      {"1e+", Eof, "EOF while parsing a value", 1, 4},
      {"1.5e", Eof, "EOF while parsing a value", 1, 5},
      {"-1.5e-", Eof, "EOF while parsing a value", 1, 7},
  });
}

TEST(JsonReader, RefusesSyntaxFaultsAtTheirPosition) {
  // The position is the first byte that cannot continue the text. A trailing comma is reported at
  // the closing bracket, so `[1, ]` fails at column 5. In `0x10` the 0 is a complete number, which
  // makes the x trailing, whereas `01` is a bad number at its second digit. The s suffix keeps the
  // NUL inside the text.
  expect_errors({
      {"1 2", Syntax, "trailing characters", 1, 3},
      {"{} x", Syntax, "trailing characters", 1, 4},
      {"[]]", Syntax, "trailing characters", 1, 3},
      {"1\n\n  x", Syntax, "trailing characters", 3, 3},
      {"1\x00"s, Syntax, "trailing characters", 1, 2},
      {"\"a\"\"b\"", Syntax, "trailing characters", 1, 4},
      {"[1,]", Syntax, "trailing comma", 1, 4},
      {"[1, ]", Syntax, "trailing comma", 1, 5},
      {R"({"a":1,})", Syntax, "trailing comma", 1, 8},
      {"[,1]", Syntax, "expected value", 1, 2},
      {R"({"a" 1})", Syntax, "expected `:`", 1, 6},
      {R"({1:2})", Syntax, "key must be a string", 1, 2},
      {R"({"a":1,2:3})", Syntax, "key must be a string", 1, 8},
      {"{a:1}", Syntax, "key must be a string", 1, 2},
      {"[1 2]", Syntax, "expected `,` or `]`", 1, 4},
      {"[1}", Syntax, "expected `,` or `]`", 1, 3},
      {R"({"a":1 "b":2})", Syntax, "expected `,` or `}`", 1, 8},
      {R"({"a":1])", Syntax, "expected `,` or `}`", 1, 7},
      {"]", Syntax, "expected value", 1, 1},
      {"01", Syntax, "invalid number", 1, 2},
      {"-01", Syntax, "invalid number", 1, 3},
      {"00.5", Syntax, "invalid number", 1, 2},
      {"+1", Syntax, "expected value", 1, 1},
      {".5", Syntax, "expected value", 1, 1},
      {"-a", Syntax, "invalid number", 1, 2},
      {"1.e5", Syntax, "invalid number", 1, 3},
      {"1ex", Syntax, "invalid number", 1, 3},
      {"1e+x", Syntax, "invalid number", 1, 4},
      {"0x10", Syntax, "trailing characters", 1, 2},
      {"1.5.3", Syntax, "trailing characters", 1, 4},
      {"NaN", Syntax, "expected value", 1, 1},
      {"Infinity", Syntax, "expected value", 1, 1},
      {"-Infinity", Syntax, "invalid number", 1, 2},
      {"[nulx]", Syntax, "expected value", 1, 5},
      {"True", Syntax, "expected value", 1, 1},
      {"truex", Syntax, "trailing characters", 1, 5},
      {"'a'", Syntax, "expected value", 1, 1},
      {"// comment\n1", Syntax, "expected value", 1, 1},
      {"/* c */ 1", Syntax, "expected value", 1, 1},
      {"[1 // c\n]", Syntax, "expected `,` or `]`", 1, 4},
      {"\xEF\xBB\xBF{}", Syntax, "expected value", 1, 1},  // no byte order mark
      {"\f1", Syntax, "expected value", 1, 1},            // form feed is not white space
      {"\xC2\xA0" "1", Syntax, "expected value", 1, 1},   // nor is a no-break space
      {"{\n  \"a\": tru e\n}", Syntax, "expected value", 2, 11},
      {"{\r\n  \"a\": x}", Syntax, "expected value", 2, 8},
      {"[1,\r\n2,\r\n\r\n3 4]", Syntax, "expected `,` or `]`", 4, 3},
  });
  const auto error = read_json("[1]\n  2");
  ASSERT_FALSE(error.has_value());
  // The printed form joins the message with the position.
  EXPECT_EQ(error.error().to_string(), "trailing characters at line 2 column 3");
}

TEST(JsonReader, RefusesNumbersBeyondDoubleRange) {
  // The fault is placed at the number's first byte, since no single digit is wrong: `[0, 1.8e308]`
  // fails at column 5. The largest double is about 1.798e308. The long row has no exponent, so
  // plain digits need the same check.
  expect_errors({
      {"1e400", Syntax, "number out of range", 1, 1},
      {"-1e400", Syntax, "number out of range", 1, 1},
      {"[0, 1.8e308]", Syntax, "number out of range", 1, 5},
      {"179769313486231580000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000",
       Syntax, "number out of range", 1, 1},
  });
}

TEST(JsonReader, RefusesBadStringContent) {
  expect_errors({
      {"\"a\tb\"", Syntax, "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"\"a\nb\"", Syntax, "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"\"\x00\""s, Syntax, "control character (\\u0000-\\u001F) found while parsing a string", 1, 2},
      {"\"\x1F\"", Syntax, "control character (\\u0000-\\u001F) found while parsing a string", 1, 2},
      {R"("\x")", Syntax, "invalid escape", 1, 3},
      {R"("\U0041")", Syntax, "invalid escape", 1, 3},
      {R"("\')", Syntax, "invalid escape", 1, 3},
      {R"("\u12g4")", Syntax, "invalid escape", 1, 6},
      {R"("\u-123")", Syntax, "invalid escape", 1, 4},
  });
}

TEST(JsonReader, RefusesLoneAndMispairedSurrogateEscapes) {
  expect_errors({
      {R"("\ud800")", Syntax, "lone leading surrogate in hex escape", 1, 8},
      {R"("\ud800x")", Syntax, "lone leading surrogate in hex escape", 1, 8},
      {R"("\ud800\n")", Syntax, "lone leading surrogate in hex escape", 1, 8},
      {R"("\udbff\u0041")", Syntax, "invalid unicode code point", 1, 8},
      {R"("\ud800\ud800")", Syntax, "invalid unicode code point", 1, 8},
      {R"("\udc00")", Syntax, "lone trailing surrogate in hex escape", 1, 2},
      {R"("ab\uDFFF\ud800")", Syntax, "lone trailing surrogate in hex escape", 1, 4},
  });
}

TEST(JsonReader, RefusesInvalidUtf8AtItsPosition) {
  const char* message = "invalid utf-8 in string";
  // The position is the first byte of the bad sequence, not the byte that reveals it: E2 82
  // followed by a quote fails at column 2. A sequence cut off by the end of the text counts as bad
  // UTF-8, not as EOF. In the last row the quote and 40 letters fill columns 1 to 41, so the fault
  // is at 42.
  expect_errors({
      {"\"\xFF\"", Syntax, message, 1, 2},
      {"\"ab\x80\"", Syntax, message, 1, 4},              // lone continuation byte
      {"\"\xC0\xAF\"", Syntax, message, 1, 2},            // overlong '/'
      {"\"\xE0\x80\xAF\"", Syntax, message, 1, 2},        // overlong, three bytes
      {"\"\xED\xA0\x80\"", Syntax, message, 1, 2},        // encoded surrogate U+D800
      {"\"\xF4\x90\x80\x80\"", Syntax, message, 1, 2},    // above U+10FFFF
      {"\"\xF5\x80\x80\x80\"", Syntax, message, 1, 2},
      {"\"\xE2\x82\"", Syntax, message, 1, 2},            // cut short by the quote
      {"\"\xE2\x82", Syntax, message, 1, 2},              // cut short by the end
      {"\"\xC3\xA9\xC3\"", Syntax, message, 1, 4},
      {"[\"ok\",\n \"\xC3\xA9\xFE\"]", Syntax, message, 2, 5},
      // A long plain run before the fault exercises the bulk scanner.
      {"\"" + std::string(40, 'a') + "\xFF\"", Syntax, message, 1, 42},
  });
}

// Wraps a 0 in exactly depth containers. Each object level adds the five bytes `{"a":` in front,
// which the expected columns below depend on.
std::string nested(std::size_t depth, bool objects) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
  text += "0";
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(JsonReader, LimitsNesting) {
  // 128 levels are the default limit and still pass; the next opening bracket is the one refused.
  EXPECT_TRUE(read_json(nested(128, false)).has_value());
  EXPECT_TRUE(read_json(nested(128, true)).has_value());
  const auto arrays = read_json(nested(129, false));
  ASSERT_FALSE(arrays.has_value());
  EXPECT_EQ(arrays.error(), (ReadError{Syntax, "recursion limit exceeded", {1, 129}}));
  const auto objects = read_json(nested(129, true));
  ASSERT_FALSE(objects.has_value());
  // 128 object levels take 640 bytes, so the 129th brace stands at column 641.
  EXPECT_EQ(objects.error(), (ReadError{Syntax, "recursion limit exceeded", {1, 128 * 5 + 1}}));

  EXPECT_TRUE(read_json("[[0]]", JsonReadLimits{2}).has_value());
  EXPECT_FALSE(read_json("[[[0]]]", JsonReadLimits{2}).has_value());
  EXPECT_FALSE(read_json("[]", JsonReadLimits{0}).has_value());
  // The limit counts containers alone, so a bare number passes even at 0, where an empty list does
  // not.
  EXPECT_TRUE(read_json("0", JsonReadLimits{0}).has_value());
  // Depth is nesting, not count: many containers side by side are fine.
  std::string wide = "[";
  for (int i = 0; i < 1000; ++i) wide += i ? ",[[]]" : "[[]]";
  wide += "]";
  // The deepest point is the outer list plus two, which is 3. This passes only if closing a list
  // lowers the depth again.
  EXPECT_TRUE(read_json(wide, JsonReadLimits{3}).has_value());

  // A very deep text is refused quickly, without using the machine stack.
  const std::string deep(1'000'000, '[');
  const auto result = read_json(deep);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "recursion limit exceeded");
  // With the limit out of the way, all million lists are open at once, which recursive calls would
  // be likely to pay for with a stack overflow. The reader must reach the end and report EOF one
  // past the last bracket.
  const auto unlimited = read_json(deep, JsonReadLimits{std::numeric_limits<std::size_t>::max()});
  ASSERT_FALSE(unlimited.has_value());
  EXPECT_EQ(unlimited.error(), (ReadError{Eof, "EOF while parsing a list", {1, 1'000'001}}));
}

// The calling thread's own CPU time: unlike the wall clock, other work on a busy machine does not
// stretch it.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Both parts are joined as nanoseconds: 2 s and 5 ns give 2'000'000'005.
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST(JsonReader, ReadsTenMebibyteStrings) {
  constexpr std::size_t kSize = 10u << 20;
  std::string plain(kSize, 'x');
  const auto started = thread_cpu_time();
  // A string with no escapes is the longest plain run a reader can meet, and must come back byte
  // for byte.
  const Value a = read_ok("\"" + plain + "\"");
  EXPECT_EQ(a.text(), plain);

  // Escapes and multi-byte characters spread through the whole string.
  std::string text = "\"";
  std::string expected;
  // Each round adds 21 bytes of text that read as 15 bytes. The plain run breaks off after eight
  // letters, so the result has to grow in very many small pieces, the pattern that would expose
  // repeated copying.
  while (expected.size() < kSize) {
    text += "abcdefgh\\n\\u00e9\xE2\x82\xAC\\\"";
    expected += "abcdefgh\n\xC3\xA9\xE2\x82\xAC\"";
  }
  text += "\"";
  const Value b = read_ok(text);
  EXPECT_EQ(b.text(), expected);
  // The measured time includes building and comparing the strings, not just the two reads.
  const auto used = thread_cpu_time() - started;
  // Generous even for sanitizer builds; a quadratic reader would take minutes of CPU.
  EXPECT_LT(used, std::chrono::seconds(20));
}

TEST(JsonReader, ReadsLongNumbersAndWideContainers) {
  // 300 digits are far beyond 64 bits but within the range of a double, so this is a Float and no
  // error.
  EXPECT_EQ(read_ok(std::string(300, '1')), Value::floating(1.1111111111111111e299));
  const std::string digits(100'000, '1');
  EXPECT_EQ(read_ok("0." + digits), Value::floating(0.11111111111111111));
  // The digits alone would be about 1.1e99999, far out of range, but the exponent brings them back
  // to 1.1e9. Range must therefore be judged on digits and exponent together.
  EXPECT_EQ(read_ok(digits + "e-99990"), Value::floating(1.1111111111111111e9));
  const auto huge = read_json(digits);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error(), (ReadError{Syntax, "number out of range", {1, 1}}));
  // The only nonzero digit stands 100'001 places after the point, so the value underflows to zero
  // and is not refused.
  EXPECT_EQ(read_ok("0." + std::string(100'000, '0') + "1"), Value::floating(0.0));
  std::string list = "[";
  for (int i = 0; i < 100'000; ++i) list += i ? ",1" : "1";
  list += "]";
  // The element count confirms that a wide list is not bound by the nesting limit and loses
  // nothing.
  EXPECT_EQ(read_ok(list).items().size(), 100'000u);
}

}  // namespace
}  // namespace corvane::document
