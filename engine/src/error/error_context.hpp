#pragma once
// Wraps a lower-level error into a CorvaneError whose kind is chosen from words in the caller's message.

#include <string>
#include <string_view>
#include <type_traits>

#include <tl/expected.hpp>

#include "error/result.hpp"

namespace corvane::error {

struct ErrorContext {
  // The kind a context message selects: config, manifest, process, network, state/database,
  // binary, template/render, else Config. Matching is by substring after full Unicode lower-casing.
  static ErrorKind kind_for(std::string_view message);

  // "<message>: <lower_error_text>" under the kind that `message` selects.
  static CorvaneError wrap(std::string_view message, std::string_view lower_error_text);

  // On a value returns it unchanged; on an error consumes it into a CorvaneError.
  // The lower error must render through `to_string()` or be text itself.
  template <class T, class E>
  static Result<T> context(tl::expected<T, E>&& result, std::string_view message) {
    if (result) {
      if constexpr (std::is_void_v<T>) {
        return {};
      } else {
        return std::move(*result);
      }
    }
    return tl::unexpected(wrap(message, render(result.error())));
  }

 private:
  template <class E>
  static std::string render(const E& error) {
    if constexpr (std::is_convertible_v<const E&, std::string_view>) {
      return std::string(std::string_view(error));
    } else {
      return error.to_string();
    }
  }
};

}  // namespace corvane::error
