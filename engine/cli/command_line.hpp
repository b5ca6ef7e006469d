#pragma once
// The `corvane` command line: `corvane run [--api-enabled] [--api-port N] [--cors-origins LIST]`.

#include <cstdint>
#include <optional>
#include <string>

#include "api/server/api_server_config.hpp"

namespace corvane::cli {

struct RunOptions {
  bool api_enabled = false;
  std::uint16_t api_port = api::server::default_api_port;
  // The browser origins that may call the API, comma-separated; unset: only the shell's own pages.
  std::optional<std::string> cors_origins;
};

struct CommandLine {
  // Set when the `run` command is to be carried out.
  std::optional<RunOptions> run;
  // Otherwise the process ends with this status (0 after --help or --version); the parser has
  // already printed what the user needs to see.
  int exit_status = 0;
};

CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace corvane::cli
