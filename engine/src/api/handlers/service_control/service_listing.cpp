/*
 * Answers the two read routes over the engine's service records: the paged list and a single
 * service. The list route reads limit and offset first, fetches the whole list, cuts the page out
 * as a view and writes it with the full count beside it. The single route turns a missing record
 * into a 404. In both, a record that cannot be written as JSON gives a 500 in place of a partial
 * body.
 */
#include "api/handlers/service_control/service_listing.hpp"

#include <algorithm>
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
#include "reconciler/types/service_instance.hpp"

namespace corvane::api::handlers::service_control {

namespace {

using reconciler::ServiceInstance;

// Without a limit the page runs to the end of the list; without an offset it starts at the first
// entry.
struct Paging {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
};

extractors::Extracted<Paging> pagination_query(const http::Request& request) {
  const extractors::QueryFields query = extractors::QueryFields::of(request);
  auto limit = query.unsigned_integer("limit");
  if (!limit) return extractors::refuse(std::move(limit.error()));
  auto offset = query.unsigned_integer("offset");
  if (!offset) return extractors::refuse(std::move(offset.error()));
  return Paging{*limit, *offset};
}

// The whole list is built first, so `total` counts every entry whatever the page.
std::span<const ServiceInstance> page_of(const std::vector<ServiceInstance>& services, const Paging& paging) {
  const std::uint64_t total = services.size();
  // Clamped so that `subspan` stays in range and `total - start` cannot wrap. With 5 services,
  // offset 3 and limit 10 give start 3 and count 2; offset 9 gives start 5 and an empty page.
  const std::uint64_t start = std::min(paging.offset.value_or(0), total);
  const std::uint64_t count = std::min(paging.limit.value_or(total), total - start);
  return std::span<const ServiceInstance>(services).subspan(start, count);
}

http::Response list_answer(std::span<const ServiceInstance> page, std::uint64_t total) {
  // `paginated_json` passes over what the writer returns, so the first failure is kept here and
  // looked at once the body is built.
  const ServiceInstance* unwritable = nullptr;
  std::string failure;
  auto write = [&](document::JsonWriter& out, const ServiceInstance& instance) {
    if (unwritable) return;
    if (auto written = reconciler::write_service_instance(out, instance); !written) {
      unwritable = &instance;
      failure = written.error();
    }
  };
  std::string body = models::paginated_json(page, total, write);
  if (unwritable) return unwritable_answer(fmt::format("service '{}'", unwritable->service.name), failure);
  return models::json_answer(200, std::move(body));
}

}  // namespace

boost::asio::awaitable<http::Response> list_services(ApiState state, http::Request& request) {
  extractors::Extracted<Paging> paging = pagination_query(request);
  if (!paging) co_return std::move(paging.error());
  // Held in this frame because the page is a view into it, not a copy.
  const std::vector<ServiceInstance> services = co_await state.orchestrator->reconciler().list_services();
  co_return list_answer(page_of(services, *paging), services.size());
}

boost::asio::awaitable<http::Response> get_service(ApiState state, http::Request& request) {
  extractors::Extracted<std::string> name = extractors::path_name(request);
  if (!name) co_return std::move(name.error());
  const std::optional<ServiceInstance> found = co_await state.orchestrator->reconciler().get_service(*name);
  if (!found) co_return service_not_found_answer(*name);
  document::JsonWriter out;
  if (auto written = reconciler::write_service_instance(out, *found); !written) {
    co_return unwritable_answer(fmt::format("service '{}'", *name), written.error());
  }
  co_return models::json_answer(200, out.take());
}

}  // namespace corvane::api::handlers::service_control
