/*
 * Picks the default route's interface out of the route table's text. The header line gives the
 * position of each needed column, then each following line is split, parsed and compared with the
 * best row so far. Text that does not fit is skipped, not reported.
 */
#include "network/route_table.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

namespace corvane::network {

namespace {

constexpr std::uint32_t kRouteUp = 0x0001;  // RTF_UP

// Splits at runs of blanks, so padding creates no empty fields: "eth0 \t 0003 " gives two. The
// views point into the line and live no longer than its text.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

// Accepts a number only if it fills the whole text: "12x" in base 10 gives none, as do an empty
// text and a value beyond 32 bits.
std::optional<std::uint32_t> number(std::string_view text, int base) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> default_route_interface(std::string_view table) {
  enum Column : std::size_t { Iface, Destination, Flags, Metric, Mask };
  constexpr std::array<std::string_view, 5> kNames{"Iface", "Destination", "Flags", "Metric", "Mask"};

  std::size_t line_end = table.find('\n');
  // Without any newline this takes the whole table as the header, and the row loop below does not
  // run.
  const std::vector<std::string_view> header = fields(table.substr(0, line_end));
  std::array<std::size_t, 5> index{};
  for (std::size_t column = 0; column < kNames.size(); ++column) {
    std::size_t position = 0;
    while (position < header.size() && header[position] != kNames[column]) ++position;
    if (position == header.size()) return std::nullopt;
    index[column] = position;
  }

  std::optional<std::string> best;
  std::uint32_t best_metric = 0;
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 1;
    line_end = table.find('\n', start);
    const std::vector<std::string_view> row =
        fields(table.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start));
    // Equal counts keep the column positions within the row; this also drops the empty row after a
    // final newline.
    if (row.size() != header.size()) continue;
    // The addresses are only compared with zero, so the byte order of the hexadecimal text does
    // not matter.
    const auto destination = number(row[index[Destination]], 16);
    const auto mask = number(row[index[Mask]], 16);
    const auto flags = number(row[index[Flags]], 16);
    const auto metric = number(row[index[Metric]], 10);
    if (!destination || !mask || !flags || !metric) continue;
    if (*destination != 0 || *mask != 0 || (*flags & kRouteUp) == 0) continue;
    // The strict comparison keeps the earlier row on a tie: metrics 600, 100, 100 select the
    // second row. Testing best first is needed because best_metric starts at 0, which no metric
    // can undercut.
    if (!best || *metric < best_metric) {
      best = std::string(row[index[Iface]]);
      best_metric = *metric;
    }
  }
  return best;
}

}  // namespace corvane::network
