/*
 * Answers with a service's log lines as a JSON list whose total is the number of entries returned.
 * The service is not looked up separately first: a failed engine call is turned into an answer by
 * the words of its error. An entry that cannot be written as JSON makes the whole answer a 500.
 */
#include "api/handlers/service_control/service_logs.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/extractors/path_name.hpp"
#include "api/extractors/query_fields.hpp"
#include "api/handlers/service_control/failure_answers.hpp"
#include "api/models/json_answer.hpp"
#include "api/models/paginated_response.hpp"
#include "reconciler/types/log_entry.hpp"

namespace corvane::api::handlers::service_control {

namespace {

using reconciler::LogEntry;

// Without this, a target with 32-bit sizes would silently cut a large `lines` value where it
// becomes a `std::size_t` below.
static_assert(sizeof(std::size_t) >= sizeof(std::uint64_t), "a line count must fit a size");

http::Response logs_answer(std::string_view name, const std::vector<LogEntry>& entries) {
  std::optional<std::string> failure;
  auto write = [&](document::JsonWriter& out, const LogEntry& entry) {
    // After one entry fails the rest are skipped, so the first error is the one reported; the
    // unfinished body is then dropped.
    if (failure) return;
    if (auto written = reconciler::write_log_entry(out, entry); !written) failure = written.error();
  };
  std::string body = models::paginated_json(std::span<const LogEntry>(entries), entries.size(), write);
  if (failure) return unwritable_answer(fmt::format("the logs of service '{}'", name), *failure);
  return models::json_answer(200, std::move(body));
}

}  // namespace

boost::asio::awaitable<http::Response> list_service_logs(ApiState state, http::Request& request) {
  // The path before the query: a request bad in both gets the path's refusal.
  extractors::Extracted<std::string> name = extractors::path_name(request);
  if (!name) co_return std::move(name.error());
  const extractors::QueryFields query = extractors::QueryFields::of(request);
  extractors::Extracted<std::optional<std::uint64_t>> lines = query.unsigned_integer("lines");
  if (!lines) co_return std::move(lines.error());

  // Stays empty when `lines` holds no number, which leaves the line count to the engine.
  const std::optional<std::size_t> count = *lines;
  const Result<std::vector<LogEntry>> entries =
      co_await state.orchestrator->reconciler().list_service_logs(*name, count);
  if (!entries) co_return logs_failure_answer(*name, entries.error().to_string());
  co_return logs_answer(*name, *entries);
}

}  // namespace corvane::api::handlers::service_control
