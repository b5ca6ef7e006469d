#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/controller/controller_log.hpp"
#include "reconciler/controller/executable_path.hpp"
#include "reconciler/controller/service_controller.hpp"
#include "reconciler/controller/start_messages.hpp"
#include "base/path_text.hpp"
#include "process/process_group.hpp"
#include "process/reap.hpp"
#include "process/spawn_process.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/spawn.hpp"
#include "base/unique_fd.hpp"

namespace corvane::reconciler::controller {

namespace {

namespace fs = std::filesystem;
using base::UniqueFd;
using process::FdMapping;
using process::SpawnRequest;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(CorvaneError::io(errno));
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Creates the log file when missing, so it exists from here on even if nothing is ever written; the
// relay opens it itself.
void touch_log(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The working folder, the program and its arguments, each quoted; never the environment.
std::string describe_command(const fs::path& working_directory, const fs::path& program,
                             const std::vector<std::string>& args) {
  std::string text = quoted(base::path_text(working_directory)) + " " + quoted(base::path_text(program));
  for (const std::string& arg : args) text += " " + quoted(arg);
  return text;
}

boost::asio::awaitable<std::optional<int>> reap_reported(UniqueFd pidfd, std::shared_ptr<ChildExits> exits,
                                                        std::string service_name, pid_t pid) {
  boost::asio::posix::stream_descriptor watch(co_await boost::asio::this_coro::executor, pidfd.release());
  for (;;) {
    if (std::optional<std::optional<int>> status = exits->collect(service_name, pid, watch.native_handle())) {
      co_return *status;
    }
    co_await watch.async_wait(boost::asio::posix::stream_descriptor::wait_read, boost::asio::use_awaitable);
  }
}

struct LogFiles {
  fs::path stdout_path;
  fs::path stderr_path;
};

// The unpacked binary, made executable for everyone; it must lie inside the unpacked folder.
Result<fs::path> prepare_executable(const fs::path& extracted, const std::string& binary) {
  const fs::path executable = executable_path(extracted, binary);
  if (!executable_is_contained(extracted, binary)) return fail(start_messages::binary_not_found(executable, binary));
  std::error_code ec;
  const fs::file_status status = fs::status(executable, ec);
  if (ec) return fail(start_messages::binary_metadata(executable, CorvaneError::io(ec)));
  fs::permissions(executable,
                  status.permissions() | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace, ec);
  if (ec) return fail(start_messages::execute_permission(executable, CorvaneError::io(ec)));
  return executable;
}

// The service's working folder, with both log files in it.
Result<LogFiles> prepare_working_directory(const fs::path& working_directory) {
  std::error_code ec;
  fs::create_directories(working_directory, ec);
  if (ec) return fail(start_messages::data_directory(working_directory, CorvaneError::io(ec)));
  LogFiles logs{working_directory / "stdout.log", working_directory / "stderr.log"};
  touch_log(logs.stdout_path);
  touch_log(logs.stderr_path);
  return logs;
}

struct PreparedLaunch {
  fs::path executable;
  LogFiles logs;
};

// The file work before a spawn, run on the blocking pool: on a busy disk each step can wait for the
// journal, and on an io thread that wait held up every other start and the cycle's turn-taking with
// it. A named type, not a capturing lambda: g++ 12 destroys those twice in a coroutine.
struct PrepareLaunch {
  fs::path extracted;
  std::string binary;
  fs::path working_directory;

  Result<PreparedLaunch> operator()() const {
    Result<fs::path> executable = prepare_executable(extracted, binary);
    if (!executable) return fail(std::move(executable.error()));
    Result<LogFiles> logs = prepare_working_directory(working_directory);
    if (!logs) return fail(std::move(logs.error()));
    return PreparedLaunch{std::move(*executable), std::move(*logs)};
  }
};

// The service's binary in a process group of its own, its output and errors into the two pipes.
Result<process::SpawnedProcess> spawn_child(const fs::path& executable, const manifest::BinaryConfig& config,
                                                   const fs::path& working_directory, Pipe& out, Pipe& err) {
  SpawnRequest request;
  request.program = executable;
  request.arguments.push_back(executable.string());
  request.arguments.insert(request.arguments.end(), config.args.begin(), config.args.end());
  request.environment = process::environment_with(config.env);
  request.working_directory = working_directory;
  request.descriptors = {FdMapping{out.write.get(), 1}, FdMapping{err.write.get(), 2}};
  request.new_process_group = true;
  log::debug(log_target, "Spawning process: {}", describe_command(working_directory, executable, config.args));
  auto spawned = process::spawn_process(request);
  // Only the child may hold the write ends, or the relay would never see the streams end.
  out.write.reset();
  err.write.reset();
  return spawned;
}

// The relay wakes once for every line and never asks which CPU it runs on, so glibc's restartable-
// sequence area only costs it the kernel's upkeep of that area on each wake-up (about a tenth of a
// line's cost here). Tunables the engine was given follow ours: where both name one, theirs wins.
std::map<std::string, std::string> relay_environment() {
  std::string tunables = "glibc.pthread.rseq=0";
  if (const char* given = std::getenv("GLIBC_TUNABLES"); given != nullptr && *given != '\0') {
    tunables += ':';
    tunables += given;
  }
  return {{"GLIBC_TUNABLES", std::move(tunables)}};
}

// The log relay in a session of its own, reading both pipes into the rotating log files; from here
// it alone holds the read ends.
Result<process::SpawnedProcess> spawn_relay(const fs::path& program, const LogFiles& logs, Pipe& out,
                                                   Pipe& err) {
  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  const int null_error = errno;
  SpawnRequest relay;
  relay.program = program;
  relay.arguments = {program.string(),
                     "--max-bytes",
                     std::to_string(ServiceController::log_max_bytes),
                     "--max-files",
                     std::to_string(ServiceController::log_max_files),
                     logs.stdout_path.string(),
                     logs.stderr_path.string()};
  relay.environment = process::environment_with(relay_environment());
  relay.descriptors = {FdMapping{null_device.get(), 0}, FdMapping{null_device.get(), 1}, FdMapping{STDERR_FILENO, 2},
                       FdMapping{out.read.get(), 3}, FdMapping{err.read.get(), 4}};
  relay.new_session = true;
  Result<process::SpawnedProcess> spawned = fail(CorvaneError::io(null_error));
  if (null_device) spawned = process::spawn_process(relay);
  out.read.reset();
  err.read.reset();
  return spawned;
}

// Ends a child whose output has no reader: it would meet a closed pipe, and must not run uncaptured.
boost::asio::awaitable<void> roll_back_child(pid_t pid, std::chrono::nanoseconds grace, LaunchedChild& child) {
  process::GroupTermination timing;
  timing.grace = grace;
  if (co_await process::terminate_process_group(pid, timing)) co_await child.waiter.wait();
}

}  // namespace

boost::asio::awaitable<Result<ProcessInfo>> ServiceController::start_binary(const manifest::Service& service) {
  auto launched = co_await launch_binary(service);
  if (!launched) co_return fail(std::move(launched.error()));
  co_return std::move(launched->info);
}

boost::asio::awaitable<Result<LaunchedChild>> ServiceController::launch_binary(const manifest::Service& service) {
  const std::string& name = service.name;
  const manifest::BinaryConfig* config = service.config.as_binary();
  if (config == nullptr) co_return fail(start_messages::not_binary(name));
  if (!config->binary) co_return fail(start_messages::no_binary(name));

  auto extracted = co_await download_and_extract(service);
  if (!extracted) co_return fail(std::move(extracted.error()));
  const fs::path working_directory = data_dir_ / "services" / name;
  PrepareLaunch prepare{*extracted, *config->binary, working_directory};
  Result<PreparedLaunch> prepared = co_await runtime::run_blocking(runtime_.blocking_pool, std::move(prepare));
  if (!prepared) co_return fail(std::move(prepared.error()));
  const fs::path& executable = prepared->executable;
  const LogFiles& logs = prepared->logs;

  auto out = make_pipe();
  if (!out) co_return fail(start_messages::spawn_failed(name, out.error()));
  auto err = make_pipe();
  if (!err) co_return fail(start_messages::spawn_failed(name, err.error()));
  auto spawned = spawn_child(executable, *config, working_directory, *out, *err);
  if (!spawned) co_return fail(start_messages::spawn_failed(name, spawned.error()));
  const pid_t pid = spawned->pid;
  if (pid <= 0) co_return fail(start_messages::no_pid(name));
  log::info(log_target, fmt::format("Started binary service '{}' with PID {}", name, pid));

  // Taken just after the spawn, as the identity check of the record expects.
  const base::UtcTime started_at = runtime_.clock->now_utc();
  // Reaped by its own pidfd as soon as it ends, so it never lingers as a zombie; how it ended is
  // kept for the cycle that finds its record dead.
  child_exits_->launched(name, pid, started_at);
  auto waiter = runtime::spawn(runtime_.executor, reap_reported(std::move(spawned->pidfd), child_exits_, name, pid),
                                      fmt::format("waiter {}", name));
  LaunchedChild child{ProcessInfo{}, pid, waiter};

  auto relay = spawn_relay(runtime_.log_relay, logs, *out, *err);
  if (!relay) {
    const CorvaneError error = start_messages::relay_failed(name, relay.error());
    co_await roll_back_child(pid, service.shutdown_timeout_duration(), child);
    co_return fail(error);
  }
  runtime::spawn(runtime_.executor, process::reap(std::move(relay->pidfd)),
                        fmt::format("log relay {}", name));

  child.info.pid = static_cast<std::uint32_t>(pid);
  child.info.port = config->port;
  child.info.binary_path = executable;
  child.info.env = config->env;
  child.info.args = config->args;
  child.info.started_at = started_at;
  child.info.stdout_path = logs.stdout_path;
  child.info.stderr_path = logs.stderr_path;
  co_return child;
}

}  // namespace corvane::reconciler::controller
