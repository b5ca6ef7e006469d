#pragma once
// Warnings of the relay, written to the standard error it inherited from the engine, in the
// engine's own log-line format so they read as the engine's lines.

#include <string>
#include <string_view>

namespace corvane::relay {

void warn(std::string_view message);

// "No space left on device (os error 28)", as the engine renders an operating-system error.
std::string os_error_text(int error);

}  // namespace corvane::relay
