/*
 * Queues schemas by name without building them; each entry keeps a pointer to its SchemaType,
 * which must therefore outlive the list.
 */
#include "api/openapi/schema_type.hpp"

namespace corvane::api::openapi {

void append_schema(const SchemaType& type, std::vector<NamedSchema>& out) {
  out.push_back({std::string(type.name), [](const SchemaType& subject) { return subject.schema(); }, &type});
}

void append_with_references(const SchemaType& type, std::vector<NamedSchema>& out) {
  append_schema(type, out);
  type.referenced(out);
}

void refers_to_nothing(std::vector<NamedSchema>&) {}

}  // namespace corvane::api::openapi
