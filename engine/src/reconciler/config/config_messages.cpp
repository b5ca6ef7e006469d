/*
 * Formats the texts and wraps them in configuration or file-system errors.
 */
#include "reconciler/config/config_messages.hpp"

#include <fmt/format.h>

#include "reconciler/store/record_file.hpp"

namespace corvane::reconciler::config {

error::CorvaneError invalid_interval(std::string_view text, std::string_view detail) {
  return error::CorvaneError::config(fmt::format("Invalid reconcile_interval '{}': {}", text, detail));
}

error::CorvaneError folder_error(const std::filesystem::path& folder, std::string_view message,
                                 const std::error_code& error) {
  // The template is known only at run time, hence fmt::runtime; a malformed one makes fmt throw
  // instead of failing to compile.
  return error::CorvaneError::file_system(folder, fmt::format(fmt::runtime(message), os_error_text(error)));
}

}  // namespace corvane::reconciler::config
