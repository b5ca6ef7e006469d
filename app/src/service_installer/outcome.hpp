#pragma once
// The installer's results: a value or a plain error text, never an exception.

#include <string>

#include <tl/expected.hpp>

namespace app_lib::service_installer {

template <class T>
using Answer = tl::expected<T, std::string>;
using Outcome = Answer<void>;

inline tl::unexpected<std::string> failure(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

}  // namespace app_lib::service_installer
