#pragma once
// The error texts of the reconciler's construction, built in one place.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "error/corvane_error.hpp"

namespace corvane::reconciler::config {

inline constexpr std::string_view probe_file_name = ".corvane_test";

// Configuration kind: "Invalid reconcile_interval '<text>': <detail>".
error::CorvaneError invalid_interval(std::string_view text, std::string_view detail);

// File-system kind at `folder`; `message` holds one placeholder for the system's error text.
error::CorvaneError folder_error(const std::filesystem::path& folder, std::string_view message,
                                 const std::error_code& error);

}  // namespace corvane::reconciler::config
