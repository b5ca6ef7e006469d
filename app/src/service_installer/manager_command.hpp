#pragma once
// Runs one service-manager command (systemctl): no shell, its own output pipes, a time limit after
// which it is killed. Blocking: callers on the runtime go through the blocking pool.

#include <chrono>
#include <string>
#include <vector>

#include "service_installer/outcome.hpp"

namespace app_lib::service_installer {

struct CommandResult {
  int exit_status = -1;  // the exit code; -1 when a signal ended it
  std::string standard_output;
  std::string standard_error;

  bool succeeded() const { return exit_status == 0; }
  // What to show for a failed command: its standard error, else its output, else its exit status.
  std::string failure_text() const;
};

// `arguments[0]` is the program; without a slash it is looked up along PATH. Fails when the program
// cannot be started or outlives `limit`; a command that ran and failed is a CommandResult.
Answer<CommandResult> run_manager_command(const std::vector<std::string>& arguments, std::chrono::milliseconds limit);

}  // namespace app_lib::service_installer
