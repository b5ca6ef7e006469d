/*
 * Quotes and escapes text as one JSON string; the replace handler keeps dump from throwing.
 */
#include "shell/json_text.hpp"

#include <nlohmann/json.hpp>

namespace app_lib {

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace app_lib
