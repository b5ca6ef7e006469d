/*
 * Builds the object that a service's templates are rendered against, combining the host, engine
 * and manifest values shared by a rendering pass with the service's own name, port and folders.
 * The shared values are only read and copied, so the same set serves one service after another.
 */
#include "manifest/template_vars.hpp"

#include <cstdint>
#include <utility>

#include "base/path_text.hpp"

namespace corvane::manifest {

namespace {

using document::Value;

// A static configuration always has a port, while a binary one may leave it out and then yields 0.
// The as_binary pointer is used unchecked because a configuration that is not static is taken to
// be binary.
std::uint16_t service_port(const ServiceConfig& config) {
  if (const StaticConfig* settings = config.as_static()) return settings->port;
  return config.as_binary()->port.value_or(0);
}

// The service's own folder under a base directory: <base>/services/<name>.
std::string service_dir(const std::filesystem::path& base, const std::string& name) {
  return base::path_text(base / "services" / name);
}

// Taking the text by value copies a field of the shared variables, so the moves below leave the
// original intact.
document::Member text_member(std::string_view name, std::string text) {
  return {Value::string(std::string(name)), Value::string(std::move(text))};
}

}  // namespace

Value template_context(const ManifestVars& vars, const Service& service) {
  const HostVars& host = vars.host;
  const OrchestratorVars& orchestrator = vars.orchestrator;
  document::Object members;
  // Matches the number of members pushed below; raise it when adding one, to avoid a reallocation.
  members.reserve(13);
  members.push_back(text_member("HostPlatform", host.platform));
  members.push_back(text_member("HostArch", host.arch));
  members.push_back(text_member("HostLanIp", host.lan_ip));
  members.push_back(text_member("HostHomeDir", host.home_dir));
  members.push_back(text_member("HostTransientSecret", host.transient_secret));
  members.push_back(text_member("OrchestratorVersion", orchestrator.version));
  members.push_back(text_member("OrchestratorDataDir", base::path_text(orchestrator.data_dir)));
  members.push_back(text_member("OrchestratorCacheDir", base::path_text(orchestrator.cache_dir)));
  members.push_back(text_member("ManifestVersion", vars.version));
  members.push_back(text_member("ServiceName", service.name));
  members.push_back({Value::string("ServicePort"), Value::unsigned_integer(service_port(service.config))});
  // With a data_dir of /srv/d and a service named web, this is /srv/d/services/web.
  members.push_back(text_member("ServiceDataDir", service_dir(orchestrator.data_dir, service.name)));
  members.push_back(text_member("ServiceCacheDir", service_dir(orchestrator.cache_dir, service.name)));
  return Value::object(std::move(members));
}

}  // namespace corvane::manifest
