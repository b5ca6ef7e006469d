/*
 * Returns the last lines of a service's two log files as entries, all of stdout before all of
 * stderr.
 */
#include <fmt/format.h>

#include "reconciler/reconciler/log_tail_reader.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/store/record_key.hpp"
#include "runtime/run_blocking.hpp"

namespace corvane::reconciler::reconciler {

namespace {

struct LogFile {
  std::string_view name;
  std::string_view level;
  LogSource source;
};

// The level comes from the file alone; the text of a line is not examined.
constexpr LogFile log_files[] = {
    {"stdout.log", "info", LogSource::Stdout},
    {"stderr.log", "error", LogSource::Stderr},
};

}  // namespace

boost::asio::awaitable<Result<std::vector<LogEntry>>> Reconciler::list_service_logs(
    std::string name, std::optional<std::size_t> lines) const {
  ReconcilerState& state = *state_;
  // Kept through the file reads, so a change of the manifest waits until they end.
  auto hold = co_await state.desired_manifest.lock.read();
  const std::optional<manifest::Manifest>& manifest = state.desired_manifest.value;
  if (!manifest) co_return fail(CorvaneError::manifest("No manifest loaded"));
  if (!manifest->services.contains(name)) co_return fail(CorvaneError::service(name, "Service not found in manifest"));

  std::vector<LogEntry> entries;
  // Only a name that is one path component may name a folder: anything else would read outside
  // the services folder.
  if (!is_valid_record_key(name)) co_return entries;
  const std::filesystem::path folder = config_.data_dir / "services" / name;
  // Applies to each file separately: a limit of 100 can return 200 entries.
  const std::size_t limit = lines.value_or(state.limits.default_log_lines);

  for (const LogFile& file : log_files) {
    // Captures the path and limit by value, since it runs on the blocking pool.
    auto read = [path = folder / file.name, limit] { return read_last_lines(path, limit); };
    Result<std::optional<std::deque<std::string>>> tail =
        co_await runtime::run_blocking(state.blocking_pool, std::move(read));
    if (!tail) co_return fail(std::move(tail.error()));
    // An empty optional is no error: the file adds no entries and the other is still read.
    if (!*tail) continue;
    for (std::string& line : **tail) {
      // The time is that of this read, not of when the line was written.
      entries.push_back(LogEntry{state.clock.now_utc(), std::string(file.level), std::move(line), file.source});
    }
  }
  co_return entries;
}

}  // namespace corvane::reconciler::reconciler
