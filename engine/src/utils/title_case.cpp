/*
 * Turns a key into a label of capitalised words, so "maxRetryCount" and "max_retry-count" both
 * give "Max Retry Count". The text is cut into user-perceived characters, each gets a kind, and
 * words end at separators or where neighbouring kinds call for it. Case mapping uses the root
 * locale, which keeps the result independent of the machine's language.
 */
#include "utils/title_case.hpp"

#include <memory>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace corvane::utils {

namespace {

enum class Case { Upper, Lower, Digits, Other, Separator };

struct Character {
  icu::UnicodeString text;
  Case kind;
};

Case classify(const icu::UnicodeString& cluster) {
  if (cluster == icu::UnicodeString(u"_") || cluster == icu::UnicodeString(u"-") ||
      cluster == icu::UnicodeString(u" ")) {
    return Case::Separator;
  }
  // Just ASCII digits count, and an empty cluster is not a number.
  bool digits = cluster.length() > 0;
  for (int32_t i = 0; i < cluster.length(); ++i) {
    const char16_t unit = cluster[i];
    if (unit < u'0' || unit > u'9') digits = false;
  }
  if (digits) return Case::Digits;
  icu::UnicodeString upper = cluster;
  icu::UnicodeString lower = cluster;
  upper.toUpper(icu::Locale::getRoot());
  lower.toLower(icu::Locale::getRoot());
  // Text without case, such as Chinese, maps to itself both ways. The last return catches mixed
  // clusters such as the titlecase letter U+01C5, which equals neither of its mappings.
  if (upper == lower) return Case::Other;
  if (cluster == upper) return Case::Upper;
  if (cluster == lower) return Case::Lower;
  return Case::Other;
}

std::vector<Character> split_characters(std::string_view text) {
  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<Character> characters;
  if (U_FAILURE(status)) return characters;
  breaks->setText(unicode);
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
    icu::UnicodeString cluster(unicode, start, end - start);
    const Case kind = classify(cluster);
    characters.push_back({std::move(cluster), kind});
  }
  return characters;
}

// Whether a word ends after character i (separators are handled by the caller).
bool word_ends_after(const std::vector<Character>& chars, std::size_t i) {
  if (i + 1 >= chars.size()) return false;
  const Case here = chars[i].kind;
  const Case next = chars[i + 1].kind;
  if (here == Case::Lower && (next == Case::Upper || next == Case::Digits)) return true;
  if (here == Case::Upper && next == Case::Digits) return true;
  // Digits form a word of their own: "utf8name" becomes "Utf 8 Name". A neighbour of kind Other
  // causes no break.
  if (here == Case::Digits && (next == Case::Lower || next == Case::Upper)) return true;
  // The last capital of a run belongs to the word that follows: in "HTTPServer" the break falls
  // after P, because S is followed by a lower-case e.
  return here == Case::Upper && next == Case::Upper && i + 2 < chars.size() && chars[i + 2].kind == Case::Lower;
}

std::string capitalise(const std::vector<icu::UnicodeString>& word) {
  icu::UnicodeString first = word.front();
  first.toUpper(icu::Locale::getRoot());
  icu::UnicodeString rest;
  for (std::size_t i = 1; i < word.size(); ++i) rest += word[i];
  // Lowered after joining, since a mapping can depend on neighbouring letters, as with the Greek
  // sigma at the end of a word.
  rest.toLower(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  rest.toUTF8String(out);
  return out;
}

}  // namespace

std::string title_case_label(std::string_view key) {
  const std::vector<Character> chars = split_characters(key);
  std::vector<std::vector<icu::UnicodeString>> words(1);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i].kind == Case::Separator) {
      // Opening a word just when the current one has text keeps repeated or leading separators
      // from adding blanks; a trailing one still leaves an empty word, which is skipped below.
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    words.back().push_back(chars[i].text);
    if (word_ends_after(chars, i)) words.emplace_back();
  }
  std::string label;
  for (const auto& word : words) {
    if (word.empty()) continue;
    if (!label.empty()) label += ' ';
    label += capitalise(word);
  }
  return label;
}

}  // namespace corvane::utils
