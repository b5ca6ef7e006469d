#pragma once
// The shell's progress lines on standard output and failure lines on standard error, and the one
// way it ends the process.

#include <string_view>

namespace app_lib {

void print_line(std::string_view line);
void print_error_line(std::string_view line);

// Flushes both streams and ends the process at once: exit() would run static destructors while
// the runtime's and WebKit's threads still use what they tear down.
[[noreturn]] void end_process(int status);

}  // namespace app_lib
