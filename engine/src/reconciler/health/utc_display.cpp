#include "reconciler/health/utc_display.hpp"

namespace corvane::reconciler::health {

std::string utc_display_text(base::UtcTime time) {
  // RFC 3339 already writes the fewest exact fraction digits; only the separators differ.
  std::string text = time.to_rfc3339();
  if (const auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  text += " UTC";
  return text;
}

}  // namespace corvane::reconciler::health
