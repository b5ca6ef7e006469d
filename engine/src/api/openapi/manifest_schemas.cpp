/*
 * Describes the manifest and everything inside it. Manifest maps service names to Service; Service
 * joins the type-specific ServiceConfig with common settings and may hold ServiceVariant entries,
 * which override some of those settings. Values point at one another by component name, so each
 * schema with references has a companion function that appends its targets. A new reference in a
 * builder needs the matching line in its companion.
 */
#include "api/openapi/manifest_schemas.hpp"

#include "api/openapi/health_check_schemas.hpp"
#include "api/openapi/restart_config_schemas.hpp"
#include "api/openapi/schema_forms.hpp"

namespace corvane::api::openapi {

namespace {

// Only "version" and "services" are required. "source" and "applied_at" may be absent or null, so
// a manifest written by hand needs neither.
Value manifest() {
  return object_schema(
      {
          {"version", described(string_schema(), "Original manifest version"), true},
          {"services", described(map_to(reference("Service")), "Services for current platform"), true},
          {"source", described(nullable(string_schema()), "Source URL or file path where this manifest was loaded from")},
          {"applied_at", described(nullable(date_time_schema()), "Timestamp when this manifest was applied")},
      },
      lines({"Service manifest: a version and the services it defines, keyed by service name.",
             "",
             "Request bodies and the stored history hold it as written, where a service may carry",
             "platform variants; once processed for the host platform no service carries variants",
             "and every service of the manifest is kept."}));
}

// Service brings its own references along, so everything below a manifest is reached from this one
// call. The constant is defined further down; the header's declaration makes it usable here.
void manifest_references(std::vector<NamedSchema>& out) { append_with_references(service_schema, out); }

// The common settings are joined with ServiceConfig, not nested under a key. In {"type": "static",
// "port": 8080, "label": "Docs", "source": "./site"}, the static variant covers "type" and "port",
// and the common object covers "label" and "source".
Value service() {
  // "label" and "source" are the only required members. "name" is optional because the key in the
  // manifest's map already gives it, and "variants" may be null or absent once the variants are
  // resolved.
  Value common = object_schema({
      {"name", described(string_schema(), "Service name (key from manifest)")},
      {"label", described(string_schema(), "Display label (from manifest or auto-generated)"), true},
      {"description", described(nullable(string_schema()), "Service description")},
      {"source", described(string_schema(), "Source URL or path"), true},
      {"resources", reference("ResourceConfig", "Resource constraints")},
      {"health_check", reference("HealthCheckConfig", "Health check configuration")},
      {"restart", reference("RestartConfig", "Restart policy")},
      {"shutdown_timeout", described(string_schema(), "Graceful shutdown timeout (default: \"5s\")")},
      {"depends_on", described(array_of(string_schema()),
                               lines({"Services that must be healthy before this service starts", "",
                                      "During reconciliation, the orchestrator will wait for all",
                                      "dependencies to be healthy before starting this service.",
                                      "Dependencies are specified by service name."}))},
      {"variants", described(nullable(map_to(reference("ServiceVariant"))),
                             "Platform variants (optional - None means resolved)")},
  });
  return all_of_schemas(reference("ServiceConfig", "Type-specific configuration"), std::move(common),
                "A service of the manifest: its type-specific configuration (binary or static) and the "
                "settings every service has");
}

// Appends the five schemas that Service names directly, then what those refer to in turn.
// HealthCheckMethod, for example, is not named by Service and arrives only through
// HealthCheckConfig. ResourceConfig and ServiceConfig are not asked for more, since they refer to
// nothing.
void service_references(std::vector<NamedSchema>& out) {
  append_schema(resource_config_schema, out);
  append_schema(health_check_config_schema, out);
  append_schema(restart_config_schema, out);
  append_schema(service_variant_schema, out);
  append_schema(service_config_schema, out);
  health_check_config_schema.referenced(out);
  restart_config_schema.referenced(out);
  // Covers the variant's targets, most of which were appended above already. The descent ends
  // because a variant does not refer back to Service; calling Service's function from the
  // variant's would recurse without end.
  service_variant_schema.referenced(out);
}

Value service_variant() {
  // No member is marked required and each one accepts null, so an override can be left out or
  // given as null. Settings such as "depends_on" and "shutdown_timeout" have no place here and are
  // described on Service alone.
  Value overrides = object_schema({
      {"source", described(nullable(string_schema()), "Source override")},
      {"resources", nullable_reference("ResourceConfig", "Resource constraints override")},
      {"health_check", nullable_reference("HealthCheckConfig", "Health check override")},
      {"restart", nullable_reference("RestartConfig", "Restart policy override")},
  });
  // The type-specific fields are joined at the same level as the overrides, as in Service, but
  // through a reference that also admits null.
  return all_of_schemas(nullable_reference("ServiceConfig", "Type-specific configuration overrides"), std::move(overrides),
                lines({"Platform-specific service variant", "",
                       "Variants allow platform-specific overrides of service configuration.",
                       "All fields are optional - if not provided, the base service configuration is used."}));
}

// Repeats the list of Service without ServiceVariant itself, so that the variant schema is
// complete even when it is appended on its own. The two lists need to change together when both
// types gain a reference.
void service_variant_references(std::vector<NamedSchema>& out) {
  append_schema(resource_config_schema, out);
  append_schema(health_check_config_schema, out);
  append_schema(restart_config_schema, out);
  append_schema(service_config_schema, out);
  health_check_config_schema.referenced(out);
  restart_config_schema.referenced(out);
}

Value service_config() {
  // Only the tag is required, so {"type": "binary"} matches; a port may be absent or null.
  Value binary = tagged_variant(
      {
          {"port", described(nullable(unsigned_schema()), "Port number (optional for binary services)")},
          {"binary", described(nullable(string_schema()), "Binary path within source")},
          {"env", described(map_to(string_schema()), "Environment variables")},
          {"args", described(array_of(string_schema()), "Command-line arguments")},
      },
      "type", "binary", "Binary executable service configuration");
  // Here the port is required and may not be null, unlike in the binary variant. {"type":
  // "static"} alone therefore matches neither variant.
  Value static_files = tagged_variant(
      {
          {"port", described(unsigned_schema(), "Port number (required for static services)"), true},
          {"root_path", described(string_schema(), "Root path for static file serving")},
          {"index_file", described(string_schema(), "Index file for static serving")},
          {"spa_mode", described(boolean_schema(), "SPA mode for client-side routing")},
          {"runtime_config", described(map_to(string_schema()),
                                       "Runtime configuration that the static service serves at /config.json; "
                                       "its values are template-rendered, its keys stay as written")},
      },
      "type", "static", "Static file serving service configuration");
  // The "type" tag decides which variant applies: its value differs between the two, so a
  // configuration cannot match both.
  return one_of({std::move(binary), std::move(static_files)},
                lines({"Service type-specific configuration", "",
                       "This enum contains the configuration fields specific to each service type.",
                       "It ensures type safety by preventing invalid combinations of fields."}));
}

Value resource_config() {
  // Each limit may be absent or null. Memory and disk are strings with a unit, while CPU is a
  // number in cores: 0.5 means half of one core.
  return object_schema(
      {
          {"memory", described(nullable(string_schema()), "Memory limit (e.g., \"512MB\")")},
          {"cpu", described(nullable(float_schema()), "CPU limit (e.g., 0.5 for 50% of one core)")},
          {"disk", described(nullable(string_schema()), "Disk usage limit (e.g., \"1GB\")")},
      },
      "Resource constraints (future-ready)");
}

}  // namespace

// A const at namespace scope is normally private to its source file; the extern declarations in
// the included header are what let other files link to these. The functions they point to stay
// private.
const SchemaType manifest_schema{"Manifest", manifest, manifest_references};
const SchemaType service_schema{"Service", service, service_references};
const SchemaType service_variant_schema{"ServiceVariant", service_variant, service_variant_references};
const SchemaType service_config_schema{"ServiceConfig", service_config, refers_to_nothing};
const SchemaType resource_config_schema{"ResourceConfig", resource_config, refers_to_nothing};

}  // namespace corvane::api::openapi
