#pragma once
// Pieces shared by the manifest readers and writers: the members a record's own fields left over,
// from which its flattened, tagged part is read, and JSON writing of text maps and lists.

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/json_writer.hpp"
#include "document/read_error.hpp"
#include "document/reader_messages.hpp"
#include "document/value.hpp"

namespace corvane::manifest {


namespace detail {

// Members of one object that its record's own fields did not claim, in document order; they point
// into the document being read and live no longer than it.
using Buffered = std::vector<const document::Member*>;

// Only text keys name the members of a flattened part: its values are typed, keys included.
inline bool key_is(const document::Member& member, std::string_view name) {
  return member.key.is_string() && member.key.text() == name;
}

struct TaggedPart {
  std::size_t variant = 0;
  Buffered fields;  // the buffered members other than the tag, in order
};

// Finds the tag `tag` wherever it stands among `members` and reads it as one of `variants`
// (a word, or the variant's position). A second tag is a duplicate field, no tag a missing field
// placed at `record`.
document::ReadResult<TaggedPart> read_tag(const Buffered& members, std::string_view tag,
                                          std::span<const std::string_view> variants, document::Position record);

// Hands the members that name one of `fields` to the caller once each; a repeat is a duplicate
// field, every other member is dropped.
class VariantFields {
 public:
  VariantFields(std::span<const std::string_view> fields, document::Position record)
      : fields_(fields), seen_(fields.size(), false), record_(record) {}

  // on_field(std::size_t index, const document::Value& value) -> ReadResult<void>
  template <class OnField>
  document::ReadResult<void> read(const Buffered& members, OnField&& on_field) {
    for (const document::Member* member : members) {
      const std::size_t index = index_of(*member);
      if (index == fields_.size()) continue;
      if (seen_[index]) return document::read_failure(document::duplicate_field(fields_[index], member->key.position()));
      seen_[index] = true;
      if (auto read = on_field(index, member->value); !read) return read;
    }
    return {};
  }

  bool seen(std::size_t index) const { return seen_[index]; }
  document::ReadError missing(std::size_t index) const { return document::missing_field(fields_[index], record_); }

 private:
  std::size_t index_of(const document::Member& member) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (key_is(member, fields_[i])) return i;
    }
    return fields_.size();
  }

  std::span<const std::string_view> fields_;
  std::vector<bool> seen_;
  document::Position record_;
};

void write_string_map(document::JsonWriter& out, const std::map<std::string, std::string>& map);
void write_string_list(document::JsonWriter& out, const std::vector<std::string>& list);

}  // namespace detail
}  // namespace corvane::manifest
