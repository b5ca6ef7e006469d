#pragma once
// The body of the list answers: {"data":[...],"total":N}. Only the service list pages; the other
// lists carry every entry with `total` equal to the length of `data`.

#include <concepts>
#include <cstdint>
#include <span>
#include <string>

#include "document/json_writer.hpp"

namespace corvane::api::models {

// `write_item(out, item)` writes one element; what it returns is passed over.
template <class T, class WriteItem>
  requires std::invocable<WriteItem&, document::JsonWriter&, const T&>
std::string paginated_json(std::span<const T> data, std::uint64_t total, WriteItem&& write_item) {
  document::JsonWriter out;
  out.begin_object();
  out.key("data").begin_array();
  for (const T& item : data) write_item(out, item);
  out.end_array();
  out.key("total").unsigned_integer(total);
  out.end_object();
  return out.take();
}

}  // namespace corvane::api::models
