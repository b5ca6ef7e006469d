/*
 * Answers the manifest routes: each handler reads its input, calls the engine and writes the
 * resulting manifest or history as JSON. Reads are done directly, while operations that change the
 * manifest go through run_engine_call and so finish even if the client leaves. Handlers that take
 * a body pass it through json_bad_request first and return its refusal unchanged. Engine failures
 * get a prefix naming the operation, with 400 where the input came in the request and 500 for
 * reads and the refresh.
 */
#include "api/handlers/manifest/manifest_handlers.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/extractors/json_bad_request.hpp"
#include "api/handlers/engine_call.hpp"
#include "api/models/error_response.hpp"
#include "api/models/json_answer.hpp"
#include "api/models/paginated_response.hpp"
#include "api/models/set_manifest_from_file_request.hpp"
#include "api/models/set_manifest_from_url_request.hpp"
#include "document/json_reader.hpp"

namespace corvane::api::handlers::manifest {

namespace {

using ::corvane::manifest::Manifest;
using orchestrator::core::Orchestrator;

// The document as it was sent: the checks of a loaded manifest text are not made here.
document::ReadResult<Manifest> read_manifest_body(std::string_view text) {
  // A failure of either stage reaches json_bad_request as one ReadResult; the error's category
  // then picks the refusal text.
  auto value = document::read_json(text);
  if (!value) return document::read_failure(std::move(value.error()));
  return ::corvane::manifest::read_manifest(*value, document::ReadMode::Direct);
}

http::Response manifest_answer(unsigned status, const Manifest& manifest) {
  return models::json_answer(status, ::corvane::manifest::to_json(manifest));
}

// The prefix must end in its own ": ", as nothing is put between it and the error text.
http::Response failure(unsigned status, std::string_view prefix, const CorvaneError& error) {
  return models::error_answer(status, fmt::format("{}{}", prefix, error.to_string()));
}

// New unless the history holds exactly this version; a history that cannot be read counts as
// holding none.
bool version_is_new(const Orchestrator& engine, const std::string& version) {
  Result<std::vector<Manifest>> history = engine.list_manifests();
  // The result decides only between 201 and 200, so an unreadable history does not stop the set
  // itself.
  if (!history) return true;
  for (const Manifest& entry : *history) {
    if (entry.version == version) return false;
  }
  return true;
}

}  // namespace

boost::asio::awaitable<http::Response> get_manifest(ApiState state, http::Request&) {
  // The newest history entry as stored, not the processed manifest the reconciler runs.
  Result<std::optional<Manifest>> latest = state.orchestrator->store().get_latest_manifest();
  // Two layers are unwrapped: the Result tells whether the store could be read (500 if not), the
  // optional whether it holds a manifest at all (404 if not).
  if (!latest) co_return failure(500, "Failed to get manifest: ", latest.error());
  if (!*latest) co_return models::error_answer(404, "No manifest available");
  co_return manifest_answer(200, **latest);
}

boost::asio::awaitable<http::Response> list_manifests(ApiState state, http::Request&) {
  Result<std::vector<Manifest>> history = state.orchestrator->list_manifests();
  if (!history) co_return failure(500, "Failed to list manifests: ", history.error());
  // The span borrows from `history`, which must stay alive until the body is written. The whole
  // history is handed over with its own size; no page is cut here.
  const std::span<const Manifest> entries(*history);
  std::string body = models::paginated_json(entries, entries.size(), [](document::JsonWriter& out, const Manifest& entry) {
    ::corvane::manifest::write_manifest(out, entry);
  });
  co_return models::json_answer(200, std::move(body));
}

boost::asio::awaitable<http::Response> set_manifest(ApiState state, http::Request& request) {
  extractors::Extracted<Manifest> body = extractors::json_bad_request(request, read_manifest_body);
  if (!body) co_return std::move(body.error());
  // Tested before the set, which adds the version to the history.
  const bool is_new = version_is_new(*state.orchestrator, body->version);
  // The lambda owns the manifest because the call may outlive this frame once the wait is given
  // up. `body` is moved from here on, so its version has to be read before.
  auto call = [manifest = std::move(*body)](const Orchestrator& engine) { return engine.set_manifest(manifest); };
  Result<Manifest> applied = co_await run_engine_call<Manifest>("Manifest set", state.orchestrator, std::move(call));
  if (!applied) co_return failure(400, "Failed to set manifest: ", applied.error());
  // Sends back the manifest the engine returned, not the body as it was sent.
  co_return manifest_answer(is_new ? 201 : 200, *applied);
}

boost::asio::awaitable<http::Response> set_manifest_from_url(ApiState state, http::Request& request) {
  extractors::Extracted<models::SetManifestFromUrlRequest> body =
      extractors::json_bad_request(request, models::set_manifest_from_url_request_from_json);
  if (!body) co_return std::move(body.error());
  // A view into `body`, good only for the checks below: the lambda then moves the string away.
  const std::string_view url = body->url;
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    co_return models::error_answer(400, "Only HTTP/HTTPS URLs are allowed");
  }
  auto call = [url = std::move(body->url)](const Orchestrator& engine) { return engine.set_manifest_from_url(url); };
  Result<Manifest> loaded =
      co_await run_engine_call<Manifest>("Manifest load from URL", state.orchestrator, std::move(call));
  if (!loaded) co_return failure(400, "Failed to set manifest from URL: ", loaded.error());
  // Answers 200 even when the loaded version is new to the history; only set_manifest makes the
  // 201 distinction.
  co_return manifest_answer(200, *loaded);
}

boost::asio::awaitable<http::Response> set_manifest_from_file(ApiState state, http::Request& request) {
  extractors::Extracted<models::SetManifestFromFileRequest> body =
      extractors::json_bad_request(request, models::set_manifest_from_file_request_from_json);
  if (!body) co_return std::move(body.error());
  // As with the URL, this view must not be read after the lambda has taken the string.
  const std::string_view path = body->path;
  // A test of the text, not of path components: "/a..b/c" is refused too.
  if (path.find("..") != std::string_view::npos) co_return models::error_answer(400, "Path traversal is not allowed");
  // Comes after the ".." test, so "../x" gets the traversal text and "x/y" this one.
  if (!path.starts_with('/')) co_return models::error_answer(400, "Only absolute paths are allowed");
  auto call = [path = std::move(body->path)](const Orchestrator& engine) { return engine.set_manifest_from_file(path); };
  Result<Manifest> loaded =
      co_await run_engine_call<Manifest>("Manifest load from file", state.orchestrator, std::move(call));
  if (!loaded) co_return failure(400, "Failed to set manifest from file: ", loaded.error());
  co_return manifest_answer(200, *loaded);
}

boost::asio::awaitable<http::Response> refresh_manifest(ApiState state, http::Request&) {
  auto call = [](const Orchestrator& engine) { return engine.refresh_manifest(); };
  Result<Manifest> refreshed = co_await run_engine_call<Manifest>("Manifest refresh", state.orchestrator, call);
  // The request carries no input that could be at fault, hence 500 where the loads answer 400.
  if (!refreshed) co_return failure(500, "Failed to refresh manifest: ", refreshed.error());
  co_return manifest_answer(200, *refreshed);
}

}  // namespace corvane::api::handlers::manifest
