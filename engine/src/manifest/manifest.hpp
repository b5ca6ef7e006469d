#pragma once
// The document that tells the engine what should run: a version, the services by key, and where
// and when the manifest was loaded and stored.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "manifest/record_io.hpp"
#include "manifest/service.hpp"
#include "document/typed_reader.hpp"
#include "base/platform.hpp"
#include "base/utc_time.hpp"

namespace corvane::downloader {
class HttpClient;
}
namespace corvane::runtime {
class BlockingPool;
}

namespace corvane::manifest {

struct ServiceOverrides;
struct HostVars;
struct OrchestratorVars;

struct Manifest {
  std::string version;
  std::map<std::string, Service> services;  // keyed by the names dependencies refer to
  std::optional<std::string> source;        // URL or file the manifest was loaded from
  std::optional<base::UtcTime> applied_at;  // when it was stored

  // Reads JSON, else YAML, fills every empty service name from its key, and validates.
  static Result<Manifest> from_string(std::string_view text);

  // A manifest is a few kilobytes; a source larger than this is refused rather than read whole.
  static constexpr std::size_t max_source_bytes = 32 * 1024 * 1024;

  // The manifest an http or https URL serves, fetched within `timeout`; `source` is the URL.
  static boost::asio::awaitable<Result<Manifest>> from_url_with_timeout(
      std::string url, std::chrono::nanoseconds timeout, std::shared_ptr<downloader::HttpClient> client);
  // The manifest in a regular file, read on the pool; `source` is the path as given.
  static boost::asio::awaitable<Result<Manifest>> from_file(std::string path, runtime::BlockingPool& pool);

  // Every service's own checks, then that each dependency exists, then that none forms a cycle;
  // the first failure is returned.
  Result<void> validate() const;

  // The pipeline's steps on its own copy, in this order: resolve, override_with, render_with.
  // Each stops at the first failing service; those visited before keep their change.

  // Gives every service its name and label defaults from its key and fits it to `platform`.
  Result<void> resolve(const base::Platform& platform);
  // Applies each override to the service of exactly that name; names not in the manifest are passed over.
  Result<void> override_with(const ServiceOverrides& overrides);
  Result<void> render_with(HostVars host, OrchestratorVars orchestrator);

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Reads the fields only: names are not filled in and nothing is validated.
document::ReadResult<Manifest> read_manifest(const document::Value& value, document::ReadMode mode);
void write_manifest(document::JsonWriter& out, const Manifest& manifest);
// The compact JSON form, as stored and as the API returns it.
std::string to_json(const Manifest& manifest);

}  // namespace corvane::manifest
