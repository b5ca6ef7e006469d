/*
 * Feeds libyaml's events into a tree builder and returns the one document they describe. Scalars
 * are typed before they are added, start and end events open and close collections, and aliases
 * are passed on by name. The root is handed out at the end of the stream rather than of the
 * document, so that a second document is still noticed. A failure in any step returns at once,
 * while a libyaml failure ends the loop and is reported after it.
 */
#include "document/yaml_reader.hpp"

#include <string>

#include <fmt/format.h>
#include <yaml.h>

#include "document/yaml_event_parser.hpp"
#include "document/yaml_positions.hpp"
#include "document/yaml_scalar.hpp"
#include "document/yaml_tree_builder.hpp"

namespace corvane::document {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A node without an anchor gives an empty view. The view points into the event's memory, so it
// must not be kept past the next call to the parser.
std::string_view anchor_of(const yaml_char_t* anchor) {
  return anchor != nullptr ? std::string_view(reinterpret_cast<const char*>(anchor)) : std::string_view();
}

ReadError data_error(std::string message, Position at) { return {ReadErrorCategory::Data, std::move(message), at}; }

// Tags other than the core ones are ignored: the scalar reads as if it had none.
ReadResult<void> add_scalar(YamlTreeBuilder& builder, const yaml_event_t& event, YamlPositions& positions) {
  const auto& scalar = event.data.scalar;
  // Uses the given length instead of searching for a terminator, since a quoted scalar can contain
  // a NUL through an escape.
  const std::string_view written(reinterpret_cast<const char*>(scalar.value), scalar.length);
  const bool plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
  const Position at = positions.at(event.start_mark);
  const YamlTag tag = classify_yaml_tag(scalar.tag);
  const std::string_view anchor = anchor_of(scalar.anchor);
  // Built in place: a scalar is moved only into the builder and then into its collection.
  if (tag == YamlTag::None || tag == YamlTag::Other) {
    // Only plain scalars are resolved: 12 becomes a number, while "12" in quotes stays a string.
    // The string made here needs no content because yaml_scalar puts the written text in its
    // place.
    builder.add_scalar(Value::yaml_scalar(plain ? resolve_plain_yaml_scalar(written, at) : Value::string({}, at),
                                          std::string(written), plain),
                       anchor);
    return {};
  }
  // A core tag decides the type whatever the quoting, so !!int "12" is an integer. Text that does
  // not fit the tag is an error and does not fall back to a string; !!seq or !!map on a scalar
  // ends the same way.
  auto typed = resolve_tagged_yaml_scalar(tag, written, at);
  if (!typed) return read_failure(data_error(fmt::format("invalid value for tag {}", yaml_tag_name(tag)), at));
  builder.add_scalar(Value::yaml_scalar(std::move(*typed), std::string(written), plain), anchor);
  return {};
}

ReadResult<void> open_collection(YamlTreeBuilder& builder, const yaml_event_t& event, YamlPositions& positions) {
  const bool mapping = event.type == YAML_MAPPING_START_EVENT;
  const Position at = positions.at(event.start_mark);
  // The event data is a union, so only the member that belongs to the event type may be read, here
  // and for the anchor below.
  const yaml_char_t* raw_tag = mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
  const YamlTag tag = classify_yaml_tag(raw_tag);
  const YamlTag fitting = mapping ? YamlTag::Map : YamlTag::Seq;
  // A missing or unknown tag passes, as does the one that matches the collection; !!map on a
  // sequence, for example, is refused.
  if (tag != YamlTag::None && tag != YamlTag::Other && tag != fitting) {
    return read_failure(data_error(
        fmt::format("a {} cannot have tag {}", mapping ? "mapping" : "sequence", yaml_tag_name(tag)), at));
  }
  const yaml_char_t* anchor = mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
  return builder.open_collection(mapping, at, anchor_of(anchor));
}

}  // namespace

ReadResult<Value> read_yaml(std::string_view text, YamlReadLimits limits) {
  // Positions count from after the mark, as editors show them.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // Positions and parser must view the same bytes, with the byte order mark already removed, or
  // libyaml's indexes would not match the offsets counted here.
  YamlPositions positions(text);
  YamlEventParser parser(text);
  YamlTreeBuilder builder(limits, text.size());
  YamlEvent event;
  while (parser.next(event)) {
    const yaml_event_t& current = event.get();
    switch (current.type) {
      case YAML_DOCUMENT_START_EVENT:
        // A start event with a root already built means a second document, refused before its
        // content is read.
        if (builder.has_root()) {
          return read_failure(
              data_error("deserializing from YAML containing more than one document is not supported",
                         positions.at(current.start_mark)));
        }
        break;
      case YAML_STREAM_END_EVENT:
        // Input that is empty or holds only comments reaches the stream end without any document.
        if (!builder.has_root()) {
          return read_failure({ReadErrorCategory::Eof, "EOF while parsing a value", positions.at(current.start_mark)});
        }
        return builder.take_root();
      case YAML_SCALAR_EVENT:
        if (auto added = add_scalar(builder, current, positions); !added) return read_failure(std::move(added.error()));
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (auto opened = open_collection(builder, current, positions); !opened) {
          return read_failure(std::move(opened.error()));
        }
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        builder.close_collection();
        break;
      case YAML_ALIAS_EVENT:
        if (auto aliased = builder.add_alias(anchor_of(current.data.alias.anchor), positions.at(current.start_mark));
            !aliased) {
          return read_failure(std::move(aliased.error()));
        }
        break;
      // Nothing to add to the tree; the loop goes on to learn whether the stream ends or another
      // document begins.
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_END_EVENT:
      case YAML_NO_EVENT:
        break;
    }
  }
  // Reached only when the parser failed, because the stream end event returns from inside the
  // loop.
  return read_failure(parser.error(positions));
}

}  // namespace corvane::document
