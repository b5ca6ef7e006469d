#pragma once
// Small POSIX I/O steps every layer takes: whole writes, emptying a notification queue, and the
// operating system's error texts.

#include <string>
#include <string_view>
#include <system_error>

namespace corvane::base {

// An errno value as an error code.
inline std::error_code os_error(int value) noexcept { return {value, std::system_category()}; }
// The current errno as an error code.
std::error_code last_os_error() noexcept;

// Writes all of `bytes`, again after a signal. Empty when it worked; a write that takes nothing is
// an I/O error rather than a loop for ever.
std::error_code write_all(int fd, std::string_view bytes) noexcept;

// Reads and throws away what a non-blocking descriptor holds now (a notification queue). True when
// it held anything, or when the read failed otherwise than by finding it empty: either way the
// caller cannot take the queue for empty.
bool discard_pending(int fd) noexcept;

// The operating system's text for an error number: "No such file or directory (os error 2)".
std::string os_error_text(int os_error);
// The same for a system error code; another category's own message.
std::string os_error_text(const std::error_code& error);

}  // namespace corvane::base
