#pragma once
// The variables that manifest values may use as templates: the host's, the engine's, the
// manifest's and the service's own. The caller builds the host and engine sets anew for every
// processing, so a changed LAN address reaches the next one.

#include <filesystem>
#include <string>

#include "manifest/service.hpp"
#include "document/value.hpp"

namespace corvane::manifest {

struct HostVars {
  std::string platform;          // HostPlatform: the operating-system word
  std::string arch;              // HostArch
  std::string lan_ip;            // HostLanIp: dotted IPv4, 127.0.0.1 when none is found
  std::string home_dir;          // HostHomeDir: /tmp when unknown or not UTF-8
  std::string transient_secret;  // HostTransientSecret: drawn at every engine start
};

struct OrchestratorVars {
  std::string version;              // OrchestratorVersion
  std::filesystem::path data_dir;   // OrchestratorDataDir, base of ServiceDataDir
  std::filesystem::path cache_dir;  // OrchestratorCacheDir, base of ServiceCacheDir
};

// One rendering pass's variables, shared by every service of the manifest.
struct ManifestVars {
  HostVars host;
  OrchestratorVars orchestrator;
  std::string version;  // ManifestVersion
};

// The object of thirteen members that the service's templates are rendered against; paths are
// lossy UTF-8 text, ServicePort the one number (0 for a binary service without a port).
document::Value template_context(const ManifestVars& vars, const Service& service);

}  // namespace corvane::manifest
