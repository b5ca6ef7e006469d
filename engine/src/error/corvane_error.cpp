/*
 * Builds the error values that need more than a one-line factory and renders every kind as text.
 * The factories fill a kind, a subject and a message, with the OS number or the list of supported
 * types added afterwards where there is one. to_string() picks a prefix by kind and decides which
 * of those fields appear; the stream operator goes through it, so streamed and formatted text
 * agree.
 */
#include "error/corvane_error.hpp"

#include <cstring>

#include <fmt/ranges.h>

#include "base/posix_io.hpp"
#include "base/path_text.hpp"

namespace corvane::error {

CorvaneError CorvaneError::io(int os_error) {
  // The constructor takes no number, so it is set afterwards; without it os_error() would report
  // 0, meaning none.
  CorvaneError error{ErrorKind::Io, {}, base::os_error_text(os_error)};
  error.os_error_ = os_error;
  return error;
}

CorvaneError CorvaneError::io(const std::error_code& code) {
  // On POSIX, values of these two categories can be read as errno numbers, so code 2 of either
  // becomes io(2). In another category the same 2 may mean something else, so just its text is
  // kept and os_error() stays 0.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return io(code.value());
  }
  return io_other(code.message());
}

CorvaneError CorvaneError::io_other(std::string description) {
  return {ErrorKind::Io, {}, std::move(description)};
}

CorvaneError CorvaneError::file_system(const std::filesystem::path& path, std::string message) {
  return {ErrorKind::FileSystem, base::path_text(path), std::move(message)};
}

CorvaneError CorvaneError::unsupported_service_type(std::string service_type, std::vector<std::string> supported) {
  CorvaneError error{ErrorKind::UnsupportedServiceType, std::move(service_type), {}};
  error.supported_ = std::move(supported);
  return error;
}

std::string CorvaneError::to_string() const {
  // There is no default case, so compilers can warn when a new kind lacks a line here.
  // ServiceNotFound and UnsupportedServiceType ignore message_, so a message given to
  // with_message() for them would not be shown.
  switch (kind_) {
    case ErrorKind::Io: return fmt::format("I/O error: {}", message_);
    case ErrorKind::Config: return fmt::format("Configuration error: {}", message_);
    case ErrorKind::Manifest: return fmt::format("Manifest error: {}", message_);
    case ErrorKind::Service: return fmt::format("Service '{}' error: {}", subject_, message_);
    case ErrorKind::Process: return fmt::format("Process error: {}", message_);
    case ErrorKind::HealthCheck: return fmt::format("Health check failed for '{}': {}", subject_, message_);
    case ErrorKind::Binary: return fmt::format("Binary management error: {}", message_);
    case ErrorKind::State: return fmt::format("State error: {}", message_);
    case ErrorKind::Platform: return fmt::format("Platform error: {}", message_);
    case ErrorKind::Network: return fmt::format("Network error: {}", message_);
    case ErrorKind::FileSystem: return fmt::format("File system error at '{}': {}", subject_, message_);
    case ErrorKind::Api: return fmt::format("API error: {}", message_);
    case ErrorKind::Serialization: return fmt::format("Serialization error: {}", message_);
    case ErrorKind::ResourceLimit: return fmt::format("Resource limit exceeded: {}", message_);
    case ErrorKind::ServiceNotFound: return fmt::format("Service '{}' not found", subject_);
    case ErrorKind::InvalidStateTransition: return fmt::format("Invalid state transition: {}", message_);
    case ErrorKind::Timeout: return fmt::format("Operation timed out: {}", message_);
    case ErrorKind::PermissionDenied: return fmt::format("Permission denied: {}", message_);
    case ErrorKind::Template: return fmt::format("Template error: {}", message_);
    case ErrorKind::UnsupportedServiceType:
      return fmt::format("Unsupported service type '{}'. Supported types: {}", subject_,
                         fmt::join(supported_, ", "));
    case ErrorKind::ServiceControl: return fmt::format("Service control error: {}", message_);
  }
  return message_;
}

std::ostream& operator<<(std::ostream& out, const CorvaneError& error) { return out << error.to_string(); }

}  // namespace corvane::error
