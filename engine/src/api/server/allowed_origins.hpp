#pragma once
// The browser origins that may call the API: the configured comma-separated list, or, when none
// is configured, only the desktop shell's own pages. Origins match byte for byte.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"

namespace corvane::api::server {

// The origin of the pages the shell's webview loads from its embedded assets.
inline constexpr std::string_view shell_origin = "corvane://localhost";

class AllowedOrigins {
 public:
  // Entries are trimmed of white space; empty ones and ones holding a control character other
  // than tab are dropped. "*" is a configuration error: a wildcard would let every web page read
  // the engine's answers.
  static Result<AllowedOrigins> from_config(const std::optional<std::string>& cors_origins);

  bool allows(std::string_view origin) const;
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  explicit AllowedOrigins(std::vector<std::string> entries) : entries_(std::move(entries)) {}

  std::vector<std::string> entries_;
};

}  // namespace corvane::api::server
