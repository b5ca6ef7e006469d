// Feeds arbitrary text to the manifest reader: JSON first, then YAML. Any input must end in a
// manifest or an error; an accepted manifest, once written, must read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest/manifest.hpp"
#include "document/json_or_yaml.hpp"
#include "document/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = document::parse_json_or_yaml(text, [](const document::Value& value) {
    return manifest::read_manifest(value, document::ReadMode::Direct);
  });
  if (!read) return 0;
  const std::string written = manifest::to_json(*read);
  auto again = document::read_json(written);
  if (!again) std::abort();
  auto reread = manifest::read_manifest(*again, document::ReadMode::Direct);
  if (!reread || manifest::to_json(*reread) != written) std::abort();
  return 0;
}
