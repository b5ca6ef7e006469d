#pragma once
// Why a template could not be rendered, and where in its text.

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "document/position.hpp"

namespace corvane::handlebars {

struct RenderError {
  std::string description;
  document::Position position;  // line 0 when the failure has no place in the text

  // "<description> at line L column C", or the description alone when there is no position.
  std::string to_string() const;

  friend bool operator==(const RenderError&, const RenderError&) = default;
};

// The error for a failure at byte `offset` of `source`; the position is worked out only here,
// because it is needed at most once per rendering.
RenderError error_at(std::string_view source, std::size_t offset, std::string description);

using Status = tl::expected<void, RenderError>;

inline tl::unexpected<RenderError> failure(RenderError error) { return tl::unexpected<RenderError>(std::move(error)); }

}  // namespace corvane::handlebars
