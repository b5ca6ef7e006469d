#include "base/title_case.hpp"

#include <array>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include "base/utf8.hpp"

namespace corvane::base {

namespace {

enum class Case { Upper, Lower, Digits, Other, Separator };

// The empty locale name is the root locale: no language-specific mappings.
constexpr const char* kRootLocale = "";

// Classifies clusters by their case, reusing two buffers for the mapped forms so that a long key
// costs no allocation per character.
class CaseClassifier {
 public:
  Case classify(std::string_view cluster) {
    if (cluster.size() == 1) return classify_ascii(cluster.front());
    bool digits = !cluster.empty();
    for (const char byte : cluster) digits = digits && byte >= '0' && byte <= '9';
    if (digits) return Case::Digits;
    upper_.clear();
    lower_.clear();
    UErrorCode status = U_ZERO_ERROR;
    icu::StringByteSink<std::string> upper_sink(&upper_);
    icu::CaseMap::utf8ToUpper(kRootLocale, 0, to_piece(cluster), upper_sink, nullptr, status);
    icu::StringByteSink<std::string> lower_sink(&lower_);
    icu::CaseMap::utf8ToLower(kRootLocale, 0, to_piece(cluster), lower_sink, nullptr, status);
    if (U_FAILURE(status) || upper_ == lower_) return Case::Other;
    if (cluster == upper_) return Case::Upper;
    if (cluster == lower_) return Case::Lower;
    return Case::Other;
  }

  static icu::StringPiece to_piece(std::string_view text) {
    return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
  }

 private:
  static Case classify_ascii(char c) {
    if (c == '_' || c == '-' || c == ' ') return Case::Separator;
    if (c >= '0' && c <= '9') return Case::Digits;
    if (c >= 'A' && c <= 'Z') return Case::Upper;
    if (c >= 'a' && c <= 'z') return Case::Lower;
    return Case::Other;
  }

  std::string upper_;
  std::string lower_;
};

struct Cluster {
  std::size_t start = 0;
  std::size_t end = 0;
  Case kind = Case::Other;
};

// Walks the extended grapheme clusters of UTF-8 text in place, without a UTF-16 copy.
class ClusterStream {
 public:
  explicit ClusterStream(std::string_view text) : text_(text) {
    UErrorCode status = U_ZERO_ERROR;
    utext_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    breaks_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || utext_ == nullptr || !breaks_) {
      breaks_.reset();
      return;
    }
    breaks_->setText(utext_, status);
    if (U_FAILURE(status)) {
      breaks_.reset();
      return;
    }
    start_ = breaks_->first();
  }
  ~ClusterStream() {
    breaks_.reset();
    if (utext_ != nullptr) utext_close(utext_);
  }
  ClusterStream(const ClusterStream&) = delete;
  ClusterStream& operator=(const ClusterStream&) = delete;

  // The next cluster, or false at the end of the text.
  bool next(Cluster& cluster) {
    if (!breaks_) return false;
    const int32_t end = breaks_->next();
    if (end == icu::BreakIterator::DONE) return false;
    cluster.start = static_cast<std::size_t>(start_);
    cluster.end = static_cast<std::size_t>(end);
    cluster.kind = classifier_.classify(text_.substr(cluster.start, cluster.end - cluster.start));
    start_ = end;
    return true;
  }

 private:
  std::string_view text_;
  UText* utext_ = nullptr;
  std::unique_ptr<icu::BreakIterator> breaks_;
  CaseClassifier classifier_;
  int32_t start_ = 0;
};

// Whether a word ends after `here`, given the two clusters after it (separators are handled by
// the caller); `next` and `after` are null past the end.
bool word_ends_after(const Cluster& here, const Cluster* next, const Cluster* after) {
  if (next == nullptr) return false;
  if (here.kind == Case::Lower && (next->kind == Case::Upper || next->kind == Case::Digits)) return true;
  if (here.kind == Case::Upper && next->kind == Case::Digits) return true;
  if (here.kind == Case::Digits && (next->kind == Case::Lower || next->kind == Case::Upper)) return true;
  return here.kind == Case::Upper && next->kind == Case::Upper && after != nullptr && after->kind == Case::Lower;
}

// Appends one word: its first cluster in upper case, the rest lowered as one text (so that
// context-dependent mappings such as a final sigma see the whole word).
void append_word(std::string& label, std::string_view text, std::size_t start, std::size_t first_end, std::size_t end) {
  if (!label.empty()) label += ' ';
  UErrorCode status = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&label);
  icu::CaseMap::utf8ToUpper(kRootLocale, 0, CaseClassifier::to_piece(text.substr(start, first_end - start)), sink,
                            nullptr, status);
  icu::CaseMap::utf8ToLower(kRootLocale, 0, CaseClassifier::to_piece(text.substr(first_end, end - first_end)), sink,
                            nullptr, status);
}

std::string label_of(std::string_view text) {
  std::string label;
  // Spaces between words usually add a little; case mappings rarely grow a text.
  label.reserve(text.size() + text.size() / 4);
  ClusterStream stream(text);
  // A window of three clusters: the rules look two ahead.
  std::array<Cluster, 3> window;
  std::size_t filled = 0;
  while (filled < window.size() && stream.next(window[filled])) ++filled;

  bool in_word = false;
  std::size_t word_start = 0;
  std::size_t first_end = 0;
  while (filled > 0) {
    const Cluster& here = window[0];
    if (here.kind == Case::Separator) {
      if (in_word) append_word(label, text, word_start, first_end, here.start);
      in_word = false;
    } else {
      if (!in_word) {
        in_word = true;
        word_start = here.start;
        first_end = here.end;
      }
      if (word_ends_after(here, filled > 1 ? &window[1] : nullptr, filled > 2 ? &window[2] : nullptr)) {
        append_word(label, text, word_start, first_end, here.end);
        in_word = false;
      } else if (filled == 1) {
        append_word(label, text, word_start, first_end, here.end);
      }
    }
    window[0] = window[1];
    window[1] = window[2];
    if (filled == window.size() && stream.next(window[2])) continue;
    --filled;
  }
  return label;
}

}  // namespace

std::string title_case_label(std::string_view key) {
  // Keys come from readers that refuse invalid UTF-8; anything else is mended first, as the
  // case mappings would copy ill-formed bytes through.
  if (!is_valid_utf8(key)) return label_of(to_utf8_lossy(key));
  return label_of(key);
}

}  // namespace corvane::base
