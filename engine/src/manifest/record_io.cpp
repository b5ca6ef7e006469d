/*
 * Splits the members a record left over into its tag and the rest, and writes text maps and lists
 * as JSON. `read_tag` makes one pass and copies only pointers, so its result depends on the
 * document staying alive.
 */
#include "manifest/record_io.hpp"

#include "document/typed_reader.hpp"

namespace corvane::manifest::detail {

document::ReadResult<TaggedPart> read_tag(const Buffered& members, std::string_view tag,
                                          std::span<const std::string_view> variants, document::Position record) {
  TaggedPart part;
  part.fields.reserve(members.size());
  bool tagged = false;
  for (const document::Member* member : members) {
    if (!key_is(*member, tag)) {
      part.fields.push_back(member);
      continue;
    }
    // A second tag is refused even if it repeats the same word, and the error points at the second
    // key.
    if (tagged) return document::read_failure(document::duplicate_field(tag, member->key.position()));
    // The tag's value is judged where it stands, before any later member is looked at.
    auto variant = document::read_variant_tag(member->value, variants);
    if (!variant) return document::read_failure(std::move(variant.error()));
    part.variant = *variant;
    tagged = true;
  }
  // Zero is also a valid variant, so the flag, not `part.variant`, tells whether a tag was found.
  if (!tagged) return document::read_failure(document::missing_field(tag, record));
  return part;
}

void write_string_map(document::JsonWriter& out, const std::map<std::string, std::string>& map) {
  out.begin_object();
  for (const auto& [key, value] : map) out.key(key).string(value);
  out.end_object();
}

void write_string_list(document::JsonWriter& out, const std::vector<std::string>& list) {
  out.begin_array();
  for (const std::string& item : list) out.string(item);
  out.end_array();
}

}  // namespace corvane::manifest::detail
