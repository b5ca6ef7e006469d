#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/controller/executable_path.hpp"
#include "reconciler/controller/service_controller.hpp"
#include "reconciler/controller/start_messages.hpp"
#include "utils/path_text.hpp"
#include "utils/process/process_group.hpp"
#include "utils/process/reap.hpp"
#include "utils/process/spawn_process.hpp"
#include "utils/runtime/run_blocking.hpp"
#include "utils/runtime/spawn.hpp"
#include "utils/unique_fd.hpp"

namespace corvane::reconciler::controller {

namespace {

constexpr std::string_view kTarget = "corvane::reconciler::controller";

namespace fs = std::filesystem;
using utils::UniqueFd;
using utils::process::FdMapping;
using utils::process::SpawnRequest;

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
  std::string text = quoted(utils::path_text(working_directory)) + " " + quoted(utils::path_text(program));
  for (const std::string& arg : args) text += " " + quoted(arg);
  return text;
}

// The file work before a spawn: the executable made executable, the working folder and both log
// files made. A named type, not a capturing lambda: g++ 12 destroys those twice in a coroutine.
struct PrepareLaunch {
  fs::path extracted;
  std::string binary;
  fs::path executable;
  fs::path working_directory;
  fs::path stdout_path;
  fs::path stderr_path;

  Result<void> operator()() const {
    std::error_code ec;
    if (!executable_is_contained(extracted, binary)) return fail(start_messages::binary_not_found(executable, binary));
    const fs::file_status status = fs::status(executable, ec);
    if (ec) return fail(start_messages::binary_metadata(executable, CorvaneError::io(ec)));
    fs::permissions(executable, status.permissions() | fs::perms::owner_exec | fs::perms::group_exec |
                                    fs::perms::others_exec,
                    fs::perm_options::replace, ec);
    if (ec) return fail(start_messages::execute_permission(executable, CorvaneError::io(ec)));
    fs::create_directories(working_directory, ec);
    if (ec) return fail(start_messages::data_directory(working_directory, CorvaneError::io(ec)));
    touch_log(stdout_path);
    touch_log(stderr_path);
    return {};
  }
};

boost::asio::awaitable<std::optional<int>> reap_reported(UniqueFd pidfd, std::shared_ptr<ChildExits> exits,
                                                        std::string service_name, pid_t pid) {
  std::optional<int> status = co_await utils::process::reap(std::move(pidfd));
  exits->ended(service_name, pid, status);
  co_return status;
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
  const std::string& binary = *config->binary;

  auto extracted = co_await download_and_extract(service);
  if (!extracted) co_return fail(std::move(extracted.error()));

  const fs::path executable = executable_path(*extracted, binary);
  const fs::path working_directory = data_dir_ / "services" / name;
  const fs::path stdout_path = working_directory / "stdout.log";
  const fs::path stderr_path = working_directory / "stderr.log";
  // On the pool: on a busy disk each of these can wait for the journal, and on an io thread that
  // wait held up every other start and the cycle's turn-taking with it.
  PrepareLaunch prepare{*extracted, binary, executable, working_directory, stdout_path, stderr_path};
  Result<void> prepared = co_await utils::runtime::run_blocking(runtime_.blocking_pool, std::move(prepare));
  if (!prepared) co_return fail(std::move(prepared.error()));

  auto out = make_pipe();
  if (!out) co_return fail(start_messages::spawn_failed(name, out.error()));
  auto err = make_pipe();
  if (!err) co_return fail(start_messages::spawn_failed(name, err.error()));

  SpawnRequest request;
  request.program = executable;
  request.arguments.push_back(executable.string());
  request.arguments.insert(request.arguments.end(), config->args.begin(), config->args.end());
  request.environment = utils::process::environment_with(config->env);
  request.working_directory = working_directory;
  request.descriptors = {FdMapping{out->write.get(), 1}, FdMapping{err->write.get(), 2}};
  request.new_process_group = true;
  log::debug(kTarget, "Spawning process: {}", describe_command(working_directory, executable, config->args));
  auto spawned = utils::process::spawn_process(request);
  if (!spawned) co_return fail(start_messages::spawn_failed(name, spawned.error()));
  // Only the child may hold the write ends, or the relay would never see the streams end.
  out->write.reset();
  err->write.reset();
  const pid_t pid = spawned->pid;
  if (pid <= 0) co_return fail(start_messages::no_pid(name));
  log::info(kTarget, fmt::format("Started binary service '{}' with PID {}", name, pid));

  // Reaped by its own pidfd as soon as it ends, so it never lingers as a zombie; how it ended is
  // kept for the cycle that finds its record dead.
  child_exits_->launched(name, pid);
  auto waiter = utils::runtime::spawn(runtime_.executor, reap_reported(std::move(spawned->pidfd), child_exits_, name, pid),
                                      fmt::format("waiter {}", name));
  LaunchedChild child{ProcessInfo{}, pid, waiter};

  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  const int null_error = errno;
  SpawnRequest relay;
  relay.program = runtime_.log_relay;
  relay.arguments = {runtime_.log_relay.string(),   "--max-bytes",         std::to_string(log_max_bytes),
                     "--max-files",                 std::to_string(log_max_files), stdout_path.string(),
                     stderr_path.string()};
  relay.environment = utils::process::environment_with({});
  relay.descriptors = {FdMapping{null_device.get(), 0}, FdMapping{null_device.get(), 1}, FdMapping{STDERR_FILENO, 2},
                       FdMapping{out->read.get(), 3}, FdMapping{err->read.get(), 4}};
  relay.new_session = true;
  Result<utils::process::SpawnedProcess> relay_spawned = fail(CorvaneError::io(null_error));
  if (null_device) relay_spawned = utils::process::spawn_process(relay);
  // From here the relay alone holds the read ends.
  out->read.reset();
  err->read.reset();
  if (!relay_spawned) {
    const CorvaneError error = start_messages::relay_failed(name, relay_spawned.error());
    // Without a reader the child's output would meet a closed pipe; it must not run uncaptured.
    utils::process::GroupTermination timing;
    timing.grace = service.shutdown_timeout_duration();
    if (co_await utils::process::terminate_process_group(pid, timing)) co_await waiter.wait();
    co_return fail(error);
  }
  utils::runtime::spawn(runtime_.executor, utils::process::reap(std::move(relay_spawned->pidfd)),
                        fmt::format("log relay {}", name));

  child.info.pid = static_cast<std::uint32_t>(pid);
  child.info.port = config->port;
  child.info.binary_path = executable;
  child.info.env = config->env;
  child.info.args = config->args;
  child.info.started_at = runtime_.clock->now_utc();
  child.info.stdout_path = stdout_path;
  child.info.stderr_path = stderr_path;
  co_return child;
}

}  // namespace corvane::reconciler::controller
