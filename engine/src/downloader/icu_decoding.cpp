#include "downloader/icu_decoding.hpp"

#include <array>
#include <memory>
#include <utility>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include "base/utf8.hpp"

namespace corvane::downloader {

using base::append_utf8;

namespace {

struct Converter {
  std::string_view encoding;
  const char* icu_name;
  // The standard maps the bytes 0x80 to 0x9F that these code pages leave unassigned to the C1
  // controls of the same value; ICU calls them unmapped.
  bool c1_for_unassigned = false;
};

// ICU's names are its canonical ones where a WHATWG name is ambiguous among ICU's aliases.
constexpr std::array<Converter, 34> converters{{
    {"IBM866", "ibm-866_P100-1995"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    // The same bytes; only the direction of display differs.
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macos-0_2-10.2"},
    {"x-mac-cyrillic", "macos-7_3-10.2"},
    {"windows-874", "windows-874-2000", true},
    {"windows-1250", "ibm-5346_P100-1998", true},
    {"windows-1251", "ibm-5347_P100-1998", true},
    {"windows-1252", "ibm-5348_P100-1997", true},
    {"windows-1253", "ibm-5349_P100-1998", true},
    {"windows-1254", "ibm-5350_P100-1998", true},
    {"windows-1255", "ibm-9447_P100-2002", true},
    {"windows-1256", "ibm-9448_X100-2005", true},
    {"windows-1257", "ibm-9449_P100-2002", true},
    {"windows-1258", "ibm-5354_P100-1998", true},
    // The standard decodes GBK with its gb18030 decoder.
    {"GBK", "gb18030"},
    {"gb18030", "gb18030"},
    // The standard's Big5 is Big5 with the HKSCS extensions.
    {"Big5", "ibm-1375_P100-2008"},
    {"EUC-JP", "euc-jp-2007"},
    {"ISO-2022-JP", "ISO_2022,locale=ja,version=0"},
    {"Shift_JIS", "ibm-943_P15A-2003"},
    {"EUC-KR", "windows-949-2000"},
}};

struct CloseConverter {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// ICU's own substitute is U+001A for single bytes of some code pages; the standard wants U+FFFD.
// A C callback: it must not throw, and does nothing that could.
void substitute(const void* context, UConverterToUnicodeArgs* args, const char* code_units, int32_t length,
                UConverterCallbackReason reason, UErrorCode* error) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  const bool c1_for_unassigned = *static_cast<const bool*>(context);
  UChar replacement = 0xFFFD;
  if (c1_for_unassigned && length == 1) {
    const auto byte = static_cast<unsigned char>(code_units[0]);
    if (byte >= 0x80 && byte <= 0x9F) replacement = byte;
  }
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// Appends UTF-16 code units as UTF-8; a high surrogate at the end of one chunk waits for the next.
void append_utf16(std::string& out, const UChar* units, const UChar* end, char16_t& pending_high) {
  for (; units != end; ++units) {
    const char16_t unit = *units;
    if (pending_high != 0) {
      const char16_t high = std::exchange(pending_high, 0);
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      append_utf8(out, 0xFFFD);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
}

std::optional<std::string> convert(const Converter* chosen, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UConverter, CloseConverter> converter(ucnv_open(chosen->icu_name, &status));
  if (U_FAILURE(status) || !converter) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), &substitute, &chosen->c1_for_unassigned, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;

  std::string out;
  out.reserve(bytes.size());
  std::array<UChar, 4096> chunk;
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  char16_t pending_high = 0;
  do {
    UChar* target = chunk.data();
    status = U_ZERO_ERROR;
    ucnv_toUnicode(converter.get(), &target, chunk.data() + chunk.size(), &source, source_end, nullptr, true,
                   &status);
    append_utf16(out, chunk.data(), target, pending_high);
  } while (status == U_BUFFER_OVERFLOW_ERROR);
  if (pending_high != 0) append_utf8(out, 0xFFFD);
  if (U_FAILURE(status)) append_utf8(out, 0xFFFD);
  return out;
}

// The standard's KOI8-U is KOI8-RU: 0xAE and 0xBE are the letters U+045E and U+040E, where ICU's
// KOI8-U has box drawing. A single-byte code page, so the pieces between them convert alone.
std::optional<std::string> convert_koi8_u(const Converter* koi8_u, std::string_view bytes) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    const bool end = i == bytes.size();
    const auto byte = end ? 0 : static_cast<unsigned char>(bytes[i]);
    if (!end && byte != 0xAE && byte != 0xBE) continue;
    std::optional<std::string> piece = convert(koi8_u, bytes.substr(start, i - start));
    if (!piece) return std::nullopt;
    out += *piece;
    if (!end) append_utf8(out, byte == 0xAE ? 0x045E : 0x040E);
    start = i + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_with_icu(std::string_view bytes, std::string_view encoding) {
  const Converter* chosen = nullptr;
  for (const Converter& converter : converters) {
    if (converter.encoding == encoding) chosen = &converter;
  }
  if (chosen == nullptr) return std::nullopt;
  if (encoding == "KOI8-U") return convert_koi8_u(chosen, bytes);
  return convert(chosen, bytes);
}

}  // namespace corvane::downloader
