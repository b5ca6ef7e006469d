// The exec method of HealthChecker: does a command exit with the expected code in time?

#include <chrono>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log/log.hpp"
#include "reconciler/health/child_process.hpp"
#include "reconciler/health/health_checker.hpp"
#include "reconciler/health/health_log.hpp"
#include "runtime/timer_expiry.hpp"

namespace corvane::reconciler::health {

namespace asio = boost::asio;

namespace {

// None when the deadline passed first. No deadline when `timeout` cannot be added to the clock.
asio::awaitable<std::optional<Result<int>>> wait_within(ChildProcess& child, std::chrono::nanoseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  // Taken once the process runs, so its start does not count against the limit.
  const auto now = std::chrono::steady_clock::now();
  // Compared by subtraction, because adding the timeout first could overflow the very sum being
  // tested.
  if (timeout > std::chrono::steady_clock::time_point::max() - now) co_return co_await child.wait();
  asio::steady_timer deadline(co_await asio::this_coro::executor,
                              now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  // Whichever side finishes first cancels the other. When the timer wins, the cancelled wait
  // leaves the process running and unreaped, so the caller can still kill its group.
  auto first = co_await (child.wait() || runtime::timer_expiry(deadline));
  if (first.index() == 1) {
    // Must come before the empty return, so that a cancellation of the whole check is passed on
    // instead of being taken for a timeout.
    runtime::rethrow_cancellation(std::get<1>(first));
    co_return std::nullopt;
  }
  co_return std::move(std::get<0>(first));
}

}  // namespace

// Returns a plain verdict, never an error: a command that cannot be started or waited for makes
// the service unhealthy, just like a wrong exit code.
asio::awaitable<HealthStatus> HealthChecker::check_exec(std::vector<std::string> command,
                                                        std::int32_t expected_exit_code,
                                                        std::chrono::nanoseconds timeout,
                                                        log::Level passed_level) const {
  // Guards front() and begin() + 1 below, neither of which is valid on an empty list.
  if (command.empty()) {
    log::warn(log_target, "Empty command provided for exec health check");
    co_return HealthStatus::unhealthy("No command configured");
  }
  const std::string program = command.front();
  // For the log only; the child is started from the whole list, program included.
  const std::string args = fmt::format("{}", std::vector<std::string>(command.begin() + 1, command.end()));
  log::debug(log_target, "Performing exec health check", {{"program", program}, {"args", args}});
  const std::string command_text = fmt::format("{}", command);

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  Result<ChildProcess> child = ChildProcess::spawn(executor, command);
  std::optional<Result<int>> exit_code;
  // If the wait throws, as on cancellation, unwinding destroys the child, which kills its process
  // group.
  if (child) exit_code = co_await wait_within(*child, timeout);

  // exit_code is empty both after a failed start and after a timeout, so the start is tested
  // first. Past this block, an empty exit_code can only mean that the deadline passed.
  if (!child || (exit_code && !*exit_code)) {
    const std::string error = !child ? child.error().message() : exit_code->error().message();
    log::error(log_target, "Exec health check failed: command error", {{"command", command_text}, {"error", error}});
    co_return HealthStatus::unhealthy(fmt::format("Command failed: {}", error));
  }
  if (!exit_code) {
    // Dropping the child kills its process group and reaps it in the background.
    child->kill_group();
    const auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    log::error(log_target, "Exec health check timed out", {{"command", command_text}, {"timeout_ms", timeout_ms}});
    co_return HealthStatus::unhealthy("Command timed out");
  }
  // A process ended by a signal shows up as -1, so it fails against the default expected code of
  // 0. An exit with 2 gives "Command exited with code 2 (expected 0)".
  const int actual = **exit_code;
  if (actual == expected_exit_code) {
    log_passed(passed_level, "Exec health check passed", {{"command", command_text}, {"exit_code", actual}});
    co_return HealthStatus::healthy();
  }
  log::warn(log_target, "Exec health check failed: unexpected exit code",
            {{"command", command_text}, {"expected", expected_exit_code}, {"actual", actual}});
  co_return HealthStatus::unhealthy(
      fmt::format("Command exited with code {} (expected {})", actual, expected_exit_code));
}

}  // namespace corvane::reconciler::health
