/*
 * Reads version text into numbers and pre-release identifiers and orders two such versions. The
 * comparison leans on the parser: since leading zeros are refused, numeric identifiers can be
 * compared as strings of any length without converting them.
 */
#include "updater/semantic_version.hpp"

#include <charconv>

namespace app_lib::updater {

namespace {

// An empty string is no number, which is how "1..2" fails.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool identifier_characters(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// "0" passes and "01" does not; a value above 64 bits makes from_chars report an error and is
// refused too.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Gives at least one part, and keeps empty ones: "1.2." becomes "1", "2" and "". The parts are
// views into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  std::string_view core = text;
  std::string_view pre;
  std::string_view build;
  // The build part is cut off first because it may contain a dash: "1.0.0+a-b" has no pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    for (std::string_view part : split_dots(build)) {
      if (!identifier_characters(part)) return std::nullopt;
    }
  }
  // Only the first dash separates, so "1.0.0-a-b" has the pre-release "a-b". A bare "1.0.0-" must
  // fail here, as an empty `pre` means a release below.
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  const auto numbers = split_dots(core);
  if (numbers.size() != 3) return std::nullopt;
  SemanticVersion version;
  auto major = number(numbers[0]);
  auto minor = number(numbers[1]);
  auto patch = number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  if (!pre.empty()) {
    for (std::string_view part : split_dots(pre)) {
      if (!identifier_characters(part)) return std::nullopt;
      if (all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
      version.pre_release.emplace_back(part);
    }
  }
  return version;
}

std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // true orders above false, so 1.0.0 (empty list) comes after 1.0.0-rc; two releases are equal.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_numeric = all_digits(x);
    const bool y_numeric = all_digits(y);
    if (x_numeric && y_numeric) {
      // For rc.2 and rc.10 the first identifiers tie, then "2" is shorter than "10" and therefore
      // less.
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (x_numeric != y_numeric) {
      // A numeric identifier sorts below one with letters: 1.0.0-1 before 1.0.0-alpha.
      return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal the longer list wins: rc before rc.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace app_lib::updater
