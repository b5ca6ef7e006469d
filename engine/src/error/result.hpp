#pragma once
// Fallible operations return Result<T>: the value, or the CorvaneError that prevented it.

#include <tl/expected.hpp>

#include "error/corvane_error.hpp"

namespace corvane {

using error::CorvaneError;
using error::ErrorKind;

template <class T>
using Result = tl::expected<T, CorvaneError>;

// `return fail(CorvaneError::manifest("..."));`
inline tl::unexpected<CorvaneError> fail(CorvaneError error) { return tl::unexpected<CorvaneError>(std::move(error)); }

}  // namespace corvane
