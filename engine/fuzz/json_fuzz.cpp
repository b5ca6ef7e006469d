// Reads the input as JSON; whatever is accepted must write back, compact and pretty, to text that
// reads again to an equal value and writes again to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "document/json_reader.hpp"
#include "document/json_writer.hpp"

namespace {

using namespace corvane::document;

[[noreturn]] void mismatch(const char* what, const std::string& text) {
  std::fprintf(stderr, "json_fuzz: %s\n%.2000s\n", what, text.c_str());
  std::abort();
}

void check_round_trip(const Value& first, JsonStyle style) {
  const std::string written = write_json(first, style);
  const auto second = read_json(written);
  if (!second) mismatch(("written text does not read: " + second.error().to_string()).c_str(), written);
  if (!(*second == first)) mismatch("value read back differs", written);
  if (write_json(*second, style) != written) mismatch("second writing differs", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = read_json(text);
  if (!first) {
    const ReadError& error = first.error();
    if (error.category == ReadErrorCategory::Data || error.message.empty() || error.position.line == 0 ||
        error.position.column == 0) {
      mismatch(("malformed error: " + error.to_string()).c_str(), std::string(text));
    }
    return 0;
  }
  check_round_trip(*first, JsonStyle::Compact);
  check_round_trip(*first, JsonStyle::Pretty);
  return 0;
}
