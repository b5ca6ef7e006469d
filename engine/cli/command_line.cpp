#include "cli/command_line.hpp"

#include <string>

#include <CLI/CLI.hpp>

#include "orchestrator/core/engine_version.hpp"

namespace corvane::cli {

CommandLine parse_command_line(int argc, const char* const* argv) {
  CLI::App app{"Corvane: installs, runs and supervises local services", "corvane"};
  app.set_version_flag("--version", std::string(orchestrator::core::engine_version));
  app.require_subcommand(1);

  RunOptions options;
  CLI::App* run = app.add_subcommand("run", "Run the engine until SIGINT or SIGTERM");
  run->add_flag("--api-enabled", options.api_enabled, "Serve the REST API on 127.0.0.1");
  run->add_option("--api-port", options.api_port, "Port of the REST API")
      ->check(CLI::Range(1, 65535))
      ->capture_default_str();
  run->add_option("--cors-origins", options.cors_origins,
                  "Comma-separated browser origins that may call the API (default: the desktop shell's pages)");

  // CLI11 reports --help, --version and every mistake as an exception; none leaves this function.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return CommandLine{.run = std::nullopt, .exit_status = app.exit(error)};
  }
  return CommandLine{.run = options, .exit_status = 0};
}

}  // namespace corvane::cli
