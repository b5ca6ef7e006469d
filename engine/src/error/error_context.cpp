/*
 * Chooses an error kind from the wording of a context message and joins that message to the text
 * of a lower error. wrap() passes only its own message to kind_for(), so words in the lower error
 * do not affect the kind.
 */
#include "error/error_context.hpp"

#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace corvane::error {

namespace {

std::string lower_case(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

}  // namespace

ErrorKind ErrorContext::kind_for(std::string_view message) {
  // Tested in this order; the first word found decides.
  static constexpr std::array<std::pair<std::string_view, ErrorKind>, 9> words{{
      {"config", ErrorKind::Config},
      {"manifest", ErrorKind::Manifest},
      {"process", ErrorKind::Process},
      {"network", ErrorKind::Network},
      {"state", ErrorKind::State},
      {"database", ErrorKind::State},
      {"binary", ErrorKind::Binary},
      {"template", ErrorKind::Template},
      {"render", ErrorKind::Template},
  }};
  const std::string lowered = lower_case(message);
  // "Process config missing" gives Config, since config is tested before process; the position in
  // the message does not count.
  for (const auto& [word, kind] : words) {
    if (lowered.find(word) != std::string::npos) return kind;
  }
  return ErrorKind::Config;
}

CorvaneError ErrorContext::wrap(std::string_view message, std::string_view lower_error_text) {
  std::string detail;
  detail.reserve(message.size() + 2 + lower_error_text.size());
  detail.append(message).append(": ").append(lower_error_text);
  return CorvaneError::with_message(kind_for(message), std::move(detail));
}

}  // namespace corvane::error
