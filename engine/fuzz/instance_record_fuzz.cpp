// The instance-record reader: `instance.json` as the store reads it back from disk. Any text must
// end in a record or an error; a record accepted, once made writable (invalid UTF-8 replaced) and
// written, must read back to an equal record that writes again to the same text, since the store
// throws away a record file that does not read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reconciler/types/instance_marker.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = reconciler::parse_instance_marker(text);
  if (!read) {
    if (read.error().message.empty()) fuzz::fail("instance_record_fuzz", "an error without a text");
    return 0;
  }
  reconciler::InstanceMarker marker = std::move(*read);
  marker.replace_invalid_utf8();
  auto written = format_instance_marker(marker);
  if (!written) return 0;  // a path that is not UTF-8, or a year beyond 9999
  auto again = reconciler::parse_instance_marker(*written);
  if (!again) fuzz::fail("instance_record_fuzz", "written record does not read: " + again.error().to_string() + "\n" + *written);
  if (!(*again == marker)) fuzz::fail("instance_record_fuzz", "record read back differs:\n" + *written);
  auto rewritten = format_instance_marker(*again);
  if (!rewritten || *rewritten != *written) fuzz::fail("instance_record_fuzz", "second writing differs:\n" + *written);
  return 0;
}
