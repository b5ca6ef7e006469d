#pragma once
// Reads JSON that a test expects to be valid, reporting the reader's error when it is not.

#include <string_view>

#include <gtest/gtest.h>

#include "document/json_reader.hpp"

namespace corvane::document::testing {

inline Value read_ok(std::string_view text) {
  auto result = read_json(text);
  EXPECT_TRUE(result.has_value()) << "text: " << text.substr(0, 200) << "\nerror: " << (result ? "" : result.error().to_string());
  return result ? std::move(*result) : Value();
}

}  // namespace corvane::document::testing
