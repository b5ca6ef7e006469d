#pragma once
// Starts a program the way the engine starts every child: every signal at its default disposition
// (glibc's internal ones too, which posix_spawn leaves ignored), an empty signal mask, only the
// descriptors asked for (everything else is closed), optionally in a new process group or session. Each child comes with its own pidfd, through which
// it is reaped: the engine never waits for "any child".

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "error/result.hpp"
#include "base/unique_fd.hpp"

namespace corvane::process {

using base::UniqueFd;

// Descriptor `source` of the engine becomes descriptor `target` of the child.
struct FdMapping {
  int source;
  int target;
};

struct SpawnRequest {
  std::filesystem::path program;  // used as given, unless search_path
  // A program without a slash is looked up along PATH, as a shell would.
  bool search_path = false;
  std::vector<std::string> arguments;  // argument 0 included
  std::vector<std::string> environment;  // "NAME=value" entries, the whole environment
  std::optional<std::filesystem::path> working_directory;
  // The child's descriptors 0..n-1; standard input not mapped reads from /dev/null, any other
  // target left out is closed. Targets must be distinct; descriptors from n up are all closed.
  std::vector<FdMapping> descriptors;
  bool new_process_group = false;  // the child leads a group whose id is its pid
  bool new_session = false;  // the child leads a new session (and group)
};

struct SpawnedProcess {
  pid_t pid = 0;
  UniqueFd pidfd;
};

// Fails with an I/O error: the system's reason (ENOENT, EACCES, ENOEXEC, ...), or a NUL character in
// the program, an argument or an environment entry. A child whose pidfd cannot be opened is killed
// and reaped before the error returns, so no untracked process is left.
Result<SpawnedProcess> spawn_process(const SpawnRequest& request);

// The engine's own environment with `overrides` set on top (a name given there replaces the
// inherited entry); nothing is removed.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides);

}  // namespace corvane::process
