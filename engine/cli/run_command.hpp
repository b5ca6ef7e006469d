#pragma once
// `corvane run`: the engine over the per-user folders, optionally with its REST API, until SIGINT
// or SIGTERM; then every instance is stopped before the process ends.

#include "cli/command_line.hpp"

namespace corvane::cli {

// The process's exit status: 0 after a signal, 1 when the engine or its API cannot be set up.
int run_engine(const RunOptions& options);

}  // namespace corvane::cli
