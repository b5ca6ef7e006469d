#pragma once
// The error of the JSON and YAML readers and of the typed readers built on them.

#include <string>

#include <tl/expected.hpp>

#include "document/position.hpp"

namespace corvane::document {

enum class ReadErrorCategory {
  Syntax,  // the text is not well-formed JSON or YAML
  Eof,     // the text ended inside a value
  Data,    // well-formed text whose values do not fit the expected shape
};

struct ReadError {
  ReadErrorCategory category = ReadErrorCategory::Data;
  std::string message;
  Position position;

  // "<message> at line L column C" (the position is left out when unknown).
  std::string to_string() const;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using ReadResult = tl::expected<T, ReadError>;

inline tl::unexpected<ReadError> read_failure(ReadError error) { return tl::unexpected<ReadError>(std::move(error)); }

}  // namespace corvane::document
