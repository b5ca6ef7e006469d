#pragma once
// The YAML 1.2 core schema for scalars: what a plain scalar's characters mean, and what an explicit
// tag demands of them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "document/value.hpp"

namespace corvane::document {

enum class YamlTag : std::uint8_t {
  None,   // untagged
  Str,    // !!str, and the non-specific tag "!"
  Int,    // !!int
  Float,  // !!float
  Bool,   // !!bool
  Null,   // !!null
  Seq,    // !!seq
  Map,    // !!map
  Other,  // any other tag: read as if untagged
};

// `tag` as libyaml reports it (handles expanded, nullptr when untagged).
YamlTag classify_yaml_tag(const unsigned char* tag);

// "!!int" and so on, for messages.
std::string_view yaml_tag_name(YamlTag tag);

// The typed payload (without the text) that the core schema gives a plain scalar: the null words and
// the empty scalar are Null, true/false in three spellings Bool, integers in decimal, 0o and 0x
// Unsigned or Integer, floats with .inf and .nan Float, anything else String.
Value resolve_plain_yaml_scalar(std::string_view written, Position at = {});

// The payload that a scalar tag (Str, Int, Float, Bool or Null) makes of the characters, whatever the
// scalar's style; nullopt when they do not spell a value of that type, and for every other tag.
std::optional<Value> resolve_tagged_yaml_scalar(YamlTag tag, std::string_view written, Position at = {});

}  // namespace corvane::document
