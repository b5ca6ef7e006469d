/*
 * Turns plain text into a JSON string for the virtual emit.
 */
#include "shell/app_handle.hpp"

#include "shell/json_text.hpp"

namespace app_lib {

void AppHandle::emit_text(std::string_view event, std::string_view text) const { emit(event, json_string(text)); }

}  // namespace app_lib
