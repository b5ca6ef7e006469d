#include "cli/command_line.hpp"
#include "cli/run_command.hpp"
#include "runtime/descriptor_limit.hpp"

int main(int argc, char** argv) {
  const corvane::cli::CommandLine command_line = corvane::cli::parse_command_line(argc, argv);
  if (!command_line.run) return command_line.exit_status;
  // Before anything opens a file: client connections get a budget taken from this limit.
  corvane::runtime::raise_descriptor_limit();
  return corvane::cli::run_engine(*command_line.run);
}
