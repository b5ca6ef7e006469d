#pragma once
// What a type offers the document builder: its component name, a fresh schema on each call, and
// the named schemas that its schema refers to (appended to the caller's list, then theirs).

#include <string>
#include <string_view>
#include <vector>

#include "document/value.hpp"

namespace corvane::api::openapi {

struct SchemaType;

struct NamedSchema {
  std::string name;
  // Built only for a name the document does not hold yet: most schemas arrive many times over
  // (every type brings what it refers to, every operation its bodies), and only the first is kept.
  document::Value (*build)(const SchemaType& subject);
  const SchemaType* subject;

  document::Value schema() const { return build(*subject); }
};

struct SchemaType {
  std::string_view name;
  document::Value (*schema)();
  void (*referenced)(std::vector<NamedSchema>& out);
};

// Appends the pair (name, schema) of `type`, without the schemas it refers to.
void append_schema(const SchemaType& type, std::vector<NamedSchema>& out);
// Appends `type` itself, then its referenced list.
void append_with_references(const SchemaType& type, std::vector<NamedSchema>& out);
// For types that refer to no named schema.
void refers_to_nothing(std::vector<NamedSchema>& out);

}  // namespace corvane::api::openapi
