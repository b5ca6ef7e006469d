#include <string>

#include "manifest/manifest.hpp"
#include "manifest/service.hpp"
#include "base/title_case.hpp"

namespace corvane::manifest {

namespace {

using base::Platform;

ServiceVariant* select_variant(std::map<std::string, ServiceVariant>& variants, const Platform& platform) {
  if (variants.empty()) return nullptr;
  // Only one variant ever applies: an operating-system-only variant is not consulted when a full key matches.
  if (auto full = variants.find(platform.as_string()); full != variants.end()) return &full->second;
  if (auto os_only = variants.find(platform.os); os_only != variants.end()) return &os_only->second;
  return nullptr;
}

// Each present part replaces the service's whole, with its own defaults; nothing is merged.
void apply_variant(Service& service, ServiceVariant&& variant) {
  if (variant.source) service.source = std::move(*variant.source);
  if (variant.resources) service.resources = std::move(*variant.resources);
  if (variant.health_check) service.health_check = std::move(*variant.health_check);
  if (variant.restart) service.restart = std::move(*variant.restart);
  if (variant.config) service.config = std::move(*variant.config);
}

// Changes the service in place, so the manifest's pass copies nothing.
Result<void> resolve_in_place(Service& service, const Platform& platform) {
  if (!service.variants) return {};
  if (ServiceVariant* selected = select_variant(*service.variants, platform)) {
    apply_variant(service, std::move(*selected));
  }
  service.variants.reset();
  return {};
}

}  // namespace

Result<Service> Service::resolve(const Platform& platform) const {
  Service resolved = *this;
  if (auto applied = resolve_in_place(resolved, platform); !applied) return fail(std::move(applied.error()));
  return resolved;
}

Result<void> Manifest::resolve(const Platform& platform) {
  for (auto& [key, service] : services) {
    if (service.name.empty()) service.name = key;
    // From the key, not from `name`: the two differ when a manifest names a service apart from its key.
    if (service.label.empty()) service.label = base::title_case_label(key);
    if (auto resolved = resolve_in_place(service, platform); !resolved) return resolved;
  }
  return {};
}

}  // namespace corvane::manifest
