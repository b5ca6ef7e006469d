#pragma once
// What an extractor yields: the value the handler asked for, or the refusal to send instead (the
// handler then does not run and the engine is not touched).

#include <tl/expected.hpp>

#include "http/response.hpp"

namespace corvane::api::extractors {

template <class T>
using Extracted = tl::expected<T, http::Response>;

inline tl::unexpected<http::Response> refuse(http::Response refusal) {
  return tl::unexpected<http::Response>(std::move(refusal));
}

}  // namespace corvane::api::extractors
