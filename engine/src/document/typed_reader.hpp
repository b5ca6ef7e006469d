#pragma once
// Reading typed records from a document Value, with the same rules for JSON and YAML.
//
// Two modes, because YAML scalars mean different things depending on where they stand:
// - Direct: a field read straight from its record. A YAML scalar is taken as the characters
//   written when text is expected (plain 1.0 is "1.0", ~ is "~"), and an empty YAML value reads
//   as an empty map or list where one is expected.
// - Typed: a value buffered for a flattened, tagged part. The YAML scalar's resolved type is
//   what counts, so a plain 8080 is a number and not text, and an empty value is null.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "document/read_error.hpp"
#include "document/reader_messages.hpp"
#include "document/value.hpp"

namespace corvane::document {

enum class ReadMode { Direct, Typed };

// Stores a read value into `target`, or passes its error on: `return assign(out.port, read_integer<...>(v));`
template <class T, class U>
ReadResult<void> assign(T& target, ReadResult<U>&& read) {
  if (!read) return read_failure(std::move(read.error()));
  target = std::move(*read);
  return {};
}

// JSON null, and in YAML the plain null words (~, null, Null, NULL) or an empty value.
inline bool is_absent(const Value& value) { return value.is_null(); }

ReadResult<std::string> read_string(const Value& value, ReadMode mode = ReadMode::Direct);
ReadResult<bool> read_bool(const Value& value);
ReadResult<float> read_float32(const Value& value);
ReadResult<double> read_float64(const Value& value);

template <class T>
constexpr std::string_view integer_type_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

template <std::integral T>
  requires(!std::is_same_v<T, bool>)
ReadResult<T> read_integer(const Value& value) {
  constexpr std::string_view name = integer_type_name<T>();
  if (value.type() == Type::Unsigned) {
    if (value.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return read_failure(invalid_value(value, name));
    }
    return static_cast<T>(value.as_unsigned());
  }
  if (value.type() == Type::Integer) {
    if constexpr (std::is_unsigned_v<T>) {
      return read_failure(invalid_value(value, name));
    } else {
      if (value.as_integer() < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        return read_failure(invalid_value(value, name));
      }
      return static_cast<T>(value.as_integer());
    }
  }
  return read_failure(invalid_type(value, name));
}

// Absent (see is_absent) reads as nullopt; anything else through `read`.
template <class Read>
auto read_optional(const Value& value, Read&& read) -> ReadResult<std::optional<typename decltype(read(value))::value_type>> {
  using T = typename decltype(read(value))::value_type;
  if (is_absent(value)) return std::optional<T>{};
  auto inner = read(value);
  if (!inner) return read_failure(std::move(inner.error()));
  return std::optional<T>{std::move(*inner)};
}

// The array (or, in YAML direct mode, an empty value as an empty list), each element through `read`.
template <class Read>
auto read_list(const Value& value, ReadMode mode, Read&& read)
    -> ReadResult<std::vector<typename decltype(read(value))::value_type>> {
  using T = typename decltype(read(value))::value_type;
  std::vector<T> out;
  if (mode == ReadMode::Direct && value.is_empty_scalar()) return out;
  if (!value.is_array()) return read_failure(invalid_type(value, "a sequence"));
  out.reserve(value.items().size());
  for (const Value& item : value.items()) {
    auto element = read(item);
    if (!element) return read_failure(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  return out;
}

ReadResult<std::vector<std::string>> read_string_list(const Value& value, ReadMode mode = ReadMode::Direct);

// An object whose keys are text; a key given twice keeps its last value.
template <class Read>
auto read_map(const Value& value, ReadMode mode, Read&& read)
    -> ReadResult<std::map<std::string, typename decltype(read(value))::value_type>> {
  using T = typename decltype(read(value))::value_type;
  std::map<std::string, T> out;
  if (mode == ReadMode::Direct && value.is_empty_scalar()) return out;
  if (!value.is_object()) return read_failure(invalid_type(value, "a map"));
  for (const Member& member : value.members()) {
    auto key = read_string(member.key, mode);
    if (!key) return read_failure(std::move(key.error()));
    auto entry = read(member.value);
    if (!entry) return read_failure(std::move(entry.error()));
    out.insert_or_assign(std::move(*key), std::move(*entry));
  }
  return out;
}

ReadResult<std::map<std::string, std::string>> read_string_map(const Value& value, ReadMode mode = ReadMode::Direct);

// A unit enumeration written as one of `words`; the result is the word's index.
// `expected` names the enumeration for values that are not text ("enum RestartMode").
ReadResult<std::size_t> read_enum(const Value& value, std::span<const std::string_view> words, std::string_view expected,
                                  ReadMode mode = ReadMode::Direct);

// The tag of a flattened, tagged part: a variant word, or an unsigned integer taken as the
// variant's position. The result is the variant's index.
ReadResult<std::size_t> read_variant_tag(const Value& value, std::span<const std::string_view> variants);

// Walks the members of a record once, in document order, handing each known field to the caller
// exactly once (a repeat fails with "duplicate field") and every other member to `on_other`.
// Records without a flattened part also accept, in JSON, the array form: every field's value in
// declaration order.
class StructReader {
 public:
  // `name` is the record's type name as messages show it ("Manifest" gives "struct Manifest").
  StructReader(std::string_view name, std::span<const std::string_view> fields, bool accepts_array_form = false);

  // on_field(std::size_t index, const Value& value) -> ReadResult<void>
  // on_other(const Member& member) -> ReadResult<void>
  template <class OnField, class OnOther>
  ReadResult<void> read(const Value& value, ReadMode mode, OnField&& on_field, OnOther&& on_other) {
    if (auto opened = open(value, mode); !opened) return opened;
    if (value.is_array()) {
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        seen_[i] = true;
        if (auto read = on_field(i, value.items()[i]); !read) return read;
      }
      return {};
    }
    if (!value.is_object()) return {};  // an empty YAML value: a record with no keys
    for (const Member& member : value.members()) {
      const std::size_t index = index_of(member.key);
      if (index == npos) {
        if (auto read = on_other(member); !read) return read;
        continue;
      }
      if (seen_[index]) return read_failure(duplicate_field(fields_[index], member.key.position()));
      seen_[index] = true;
      if (auto read = on_field(index, member.value); !read) return read;
    }
    return {};
  }

  // Skips the members that are not fields.
  template <class OnField>
  ReadResult<void> read(const Value& value, ReadMode mode, OnField&& on_field) {
    return read(value, mode, std::forward<OnField>(on_field), [](const Member&) -> ReadResult<void> { return {}; });
  }

  bool seen(std::size_t index) const { return seen_[index]; }
  // The missing-field error for a field, placed at the record.
  ReadError missing(std::size_t index) const { return missing_field(fields_[index], position_); }
  // The first field among `required` that was not given, as an error.
  ReadResult<void> require(std::initializer_list<std::size_t> required) const;
  const std::string& expected() const { return expected_; }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  ReadResult<void> open(const Value& value, ReadMode mode);
  std::size_t index_of(const Value& key) const;

  std::string expected_;
  std::span<const std::string_view> fields_;
  std::vector<bool> seen_;
  bool accepts_array_form_;
  Position position_;
};

}  // namespace corvane::document
