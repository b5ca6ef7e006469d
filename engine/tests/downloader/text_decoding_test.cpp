/*
 * Pins how response bytes become UTF-8 text. decode_response_text settles on an encoding from the
 * Content-Type value and any byte order mark, decode_text converts bytes whose encoding is given,
 * and encoding_for_label turns a charset label into such an encoding. Three of the tests walk
 * tables whose rows print their name or label on failure, with the expected text spelled as UTF-8
 * bytes; the last one checks label lookup alone.
 */
#include "downloader/text_decoding.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace corvane::downloader {
namespace {

using namespace std::string_literals;

// A byte order mark wins over the charset, and the charset over the UTF-8 default. A header that
// cannot be parsed or names an unknown label counts as having no charset.
TEST(TextDecoding, ChoosesTheEncodingFromTheContentTypeAndTheByteOrderMark) {
  struct Case {
    const char* name;
    // nullopt stands for a response without the header, which differs from a header lacking a
    // charset.
    std::optional<std::string> content_type;
    std::string body;
    std::string text;
  };
  // Bodies with zero bytes need the s suffix: a plain literal would end at the first one, turning
  // "h\0i\0" into "h". The iso-8859-2 body is also valid UTF-8, so only the result U+0102 U+0160
  // for C3 A9 shows that the charset was applied.
  const Case cases[] = {
      {"no header means UTF-8", std::nullopt, "gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
      {"explicit UTF-8", "text/plain; charset=utf-8", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"UTF-16LE BOM beats a UTF-8 charset", "text/plain; charset=utf-8", "\xFF\xFEh\0i\0"s, "hi"},
      {"UTF-16BE BOM beats a latin1 charset", "text/plain; charset=latin1", "\xFE\xFF\0h\0i"s, "hi"},
      {"UTF-8 BOM beats a UTF-16 charset and is dropped", "text/plain; charset=utf-16le", "\xEF\xBB\xBFhi", "hi"},
      {"UTF-16LE without BOM from the charset", "text/plain; charset=UTF-16LE", "h\0i\0"s, "hi"},
      {"utf-16 means little-endian", "text/plain; charset=utf-16", "h\0i\0"s, "hi"},
      {"UTF-16BE without BOM from the charset", "text/plain; charset=utf-16be", "\0h\0i"s, "hi"},
      {"latin1 is windows-1252", "text/plain; charset=latin1", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"us-ascii is windows-1252", "text/plain; charset=us-ascii", "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"windows-1252 holes map to C1 controls", "text/plain; charset=windows-1252", "\x81", "\xC2\x81"},
      {"quoted label, other parameters first", "text/plain; format=flowed; charset=\"ISO-8859-1\"", "\xE9",
       "\xC3\xA9"},
      {"label with surrounding whitespace", "text/plain; charset=\" latin1 \"", "\xE9", "\xC3\xA9"},
      {"unknown label falls back to UTF-8", "text/plain; charset=klingon", "\xC3\xA9", "\xC3\xA9"},
      {"legacy charset beats the UTF-8 default", "text/plain; charset=iso-8859-2", "\xC3\xA9", "\xC4\x82\xC5\xA0"},
      {"UTF-8 BOM beats a legacy charset", "text/plain; charset=shift_jis", "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},
      {"no charset parameter", "application/json", "\xC3\xA9", "\xC3\xA9"},
      {"not a media type", "latin1", "\xC3\xA9", "\xC3\xA9"},
      {"unterminated quoted value", "text/plain; charset=\"latin1", "\xC3\xA9", "\xC3\xA9"},
      {"non-ASCII header is ignored", "text/plain; charset=latin1; x=\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
      {"control character in header is ignored", "text/plain;\x01 charset=latin1", "\xC3\xA9", "\xC3\xA9"},
      {"tab is allowed in the header", "text/plain;\tcharset=latin1", "\xE9", "\xC3\xA9"},
      {"empty body", "text/plain; charset=utf-16le", "", ""},
  };
  for (const Case& c : cases) {
    // The view borrows from the row, which outlives the call.
    const std::optional<std::string_view> content_type =
        c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    EXPECT_EQ(decode_response_text(c.body, content_type), c.text) << c.name;
  }
}

// Malformed input yields U+FFFD, the bytes EF BF BD, and decoding goes on with what follows.
TEST(TextDecoding, ReplacesMalformedInputInsteadOfFailing) {
  struct Case {
    const char* name;
    TextEncoding encoding;
    std::string bytes;
    std::string text;
  };
  // Literals such as "a\xFF" "b" are split because b is a hex digit and would join the escape. In
  // the surrogate pair row, 3D D8 00 DE reads little-endian as D83D DE00, which is 0x10000 + (0x3D
  // << 10) + 0x200 = U+1F600.
  const Case cases[] = {
      {"invalid UTF-8 byte", TextEncoding::utf8, "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"truncated UTF-8 sequence", TextEncoding::utf8, "a\xE2\x82", "a\xEF\xBF\xBD"},
      {"surrogate pair", TextEncoding::utf16le, "\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
      {"lone low surrogate", TextEncoding::utf16le, "\x00\xDCx\0"s, "\xEF\xBF\xBDx"},
      {"high surrogate before a letter", TextEncoding::utf16be, "\xD8\x3D\0x"s, "\xEF\xBF\xBDx"},
      {"odd trailing byte", TextEncoding::utf16le, "x\0y"s, "x\xEF\xBF\xBD"},
      {"high surrogate and odd byte at the end are one error", TextEncoding::utf16le, "\x3D\xD8y"s,
       "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.bytes, c.encoding), c.text) << c.name;
}

TEST(TextDecoding, DecodesTheLegacyEncodingsOfTheEncodingStandard) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
  };
  // In the iso-2022-jp row, ESC $ B switches to two-byte characters and ESC ( B back to ASCII, so
  // the decoder must carry state. The iso-2022-kr label selects the replacement encoding: eight
  // bytes of input give a single U+FFFD, while empty input, as under hz-gb-2312, gives empty text.
  const Case cases[] = {
      {"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
      {"ms932", "a\x82", "a\xEF\xBF\xBD"},
      {"euc-kr", "\xB0\xA1", "\xEA\xB0\x80"},
      {"korean", "\xB0", "\xEF\xBF\xBD"},
      {"gb18030", "\xC4\xE3\x81\x30\x81\x30", "\xE4\xBD\xA0\xC2\x80"},
      {"gb2312", "\xC4\xE3", "\xE4\xBD\xA0"},
      {"big5", "\xA4\xA4", "\xE4\xB8\xAD"},
      {"euc-jp", "\xA4\xA2", "\xE3\x81\x82"},
      {"iso-2022-jp", "x\x1B$B$\"\x1B(By", "x\xE3\x81\x82y"},
      {"koi8-r", "\xC1", "\xD0\xB0"},
      {"koi8-u", "\xC1\xAE\xA4\xBE", "\xD0\xB0\xD1\x9E\xD1\x94\xD0\x8E"},
      {"cp866", "\x80", "\xD0\x90"},
      {"mac", "\x80", "\xC3\x84"},
      {"windows-1251", "\xC0", "\xD0\x90"},
      {"windows-874", "\x80", "\xE2\x82\xAC"},
      {"cp1250", "\x81", "\xC2\x81"},
      {"latin1", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"iso-8859-16", "\xAA\xE9", "\xC8\x98\xC3\xA9"},
      {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
      {"iso-2022-kr", "anything", "\xEF\xBF\xBD"},
      {"hz-gb-2312", "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<TextEncoding> encoding = encoding_for_label(c.label);
    // Must be fatal: the next line dereferences the optional.
    ASSERT_TRUE(encoding) << c.label;
    EXPECT_EQ(decode_text(c.bytes, *encoding), c.text) << c.label;
  }
}

TEST(TextDecoding, LabelsMatchWithoutRegardToCase) {
  EXPECT_EQ(encoding_for_label("UTF8"), TextEncoding::utf8);
  // Surrounding tabs and newlines are trimmed before the lookup.
  EXPECT_EQ(encoding_for_label("\tLatin1\n"), TextEncoding{"windows-1252"});
  EXPECT_EQ(encoding_for_label("UnicodeFFFE"), TextEncoding::utf16be);
  EXPECT_EQ(encoding_for_label("Shift-JIS"), TextEncoding{"Shift_JIS"});
  EXPECT_EQ(encoding_for_label("ISO-2022-CN-EXT"), TextEncoding{"replacement"});
  // An unrecognised label gives nullopt rather than a default; the fallback to UTF-8 shows only in
  // decode_response_text.
  EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
  EXPECT_EQ(encoding_for_label("a-label-far-longer-than-any-real-one"), std::nullopt);
  EXPECT_EQ(encoding_for_label(""), std::nullopt);
}

}  // namespace
}  // namespace corvane::downloader
