#pragma once
// The engine's one error type: a kind with a small payload, rendered in exactly one way.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace corvane::error {

// Declaration order matters: it is the kind's number.
enum class ErrorKind : std::uint8_t {
  Io,
  Config,
  Manifest,
  Service,
  Process,
  HealthCheck,
  Binary,
  State,
  Platform,
  Network,
  FileSystem,
  Api,
  Serialization,
  ResourceLimit,
  ServiceNotFound,
  InvalidStateTransition,
  Timeout,
  PermissionDenied,
  Template,
  UnsupportedServiceType,
  ServiceControl,
};

class CorvaneError {
 public:
  // Io from an operating-system error number: "<strerror> (os error N)".
  static CorvaneError io(int os_error);
  static CorvaneError io(const std::error_code& code);
  // Io from an I/O failure that has no error number, with its own description.
  static CorvaneError io_other(std::string description);

  static CorvaneError config(std::string message) { return {ErrorKind::Config, {}, std::move(message)}; }
  static CorvaneError manifest(std::string message) { return {ErrorKind::Manifest, {}, std::move(message)}; }
  static CorvaneError service(std::string name, std::string message) {
    return {ErrorKind::Service, std::move(name), std::move(message)};
  }
  static CorvaneError process(std::string message) { return {ErrorKind::Process, {}, std::move(message)}; }
  static CorvaneError health_check(std::string name, std::string message) {
    return {ErrorKind::HealthCheck, std::move(name), std::move(message)};
  }
  static CorvaneError binary(std::string message) { return {ErrorKind::Binary, {}, std::move(message)}; }
  static CorvaneError state(std::string message) { return {ErrorKind::State, {}, std::move(message)}; }
  static CorvaneError platform(std::string message) { return {ErrorKind::Platform, {}, std::move(message)}; }
  static CorvaneError network(std::string message) { return {ErrorKind::Network, {}, std::move(message)}; }
  static CorvaneError file_system(const std::filesystem::path& path, std::string message);
  static CorvaneError api(std::string message) { return {ErrorKind::Api, {}, std::move(message)}; }
  static CorvaneError serialization(std::string message) {
    return {ErrorKind::Serialization, {}, std::move(message)};
  }
  static CorvaneError resource_limit(std::string message) {
    return {ErrorKind::ResourceLimit, {}, std::move(message)};
  }
  static CorvaneError service_not_found(std::string name) { return {ErrorKind::ServiceNotFound, std::move(name), {}}; }
  static CorvaneError invalid_state_transition(std::string message) {
    return {ErrorKind::InvalidStateTransition, {}, std::move(message)};
  }
  static CorvaneError timeout(std::string message) { return {ErrorKind::Timeout, {}, std::move(message)}; }
  static CorvaneError permission_denied(std::string message) {
    return {ErrorKind::PermissionDenied, {}, std::move(message)};
  }
  static CorvaneError template_error(std::string message) { return {ErrorKind::Template, {}, std::move(message)}; }
  static CorvaneError unsupported_service_type(std::string service_type, std::vector<std::string> supported);
  static CorvaneError service_control(std::string message) {
    return {ErrorKind::ServiceControl, {}, std::move(message)};
  }
  // Builds the kind's error from one message; for kinds whose payload is a message only.
  static CorvaneError with_message(ErrorKind kind, std::string message) { return {kind, {}, std::move(message)}; }

  ErrorKind kind() const { return kind_; }
  // The service name, or the path of a FileSystem error, or the type word of UnsupportedServiceType.
  const std::string& subject() const { return subject_; }
  // The message payload (the description for Io).
  const std::string& message() const { return message_; }
  // The OS error number of an Io error, 0 when it has none.
  int os_error() const { return os_error_; }
  const std::vector<std::string>& supported() const { return supported_; }

  // The error's only external form: the kind's prefix followed by its payload.
  std::string to_string() const;

  friend bool operator==(const CorvaneError&, const CorvaneError&) = default;

 private:
  CorvaneError(ErrorKind kind, std::string subject, std::string message)
      : kind_(kind), subject_(std::move(subject)), message_(std::move(message)) {}

  ErrorKind kind_;
  std::string subject_;
  std::string message_;
  std::vector<std::string> supported_;
  int os_error_ = 0;
};

std::ostream& operator<<(std::ostream& out, const CorvaneError& error);

}  // namespace corvane::error

template <>
struct fmt::formatter<corvane::error::CorvaneError> : fmt::formatter<std::string_view> {
  auto format(const corvane::error::CorvaneError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
  }
};
