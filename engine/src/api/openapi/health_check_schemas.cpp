/*
 * Describes a service's health-check settings as two components. HealthCheckConfig joins timing
 * fields with a reference to HealthCheckMethod, which in turn offers one variant for each kind of
 * check. Because the two are joined rather than nested, the method's fields and the timing fields
 * sit side by side in one JSON object.
 */
#include "api/openapi/health_check_schemas.hpp"

#include "api/openapi/schema_forms.hpp"

namespace corvane::api::openapi {

namespace {

Value health_check_config() {
  // None of these members is marked required, so a configuration may leave out all the timing.
  // Durations are described as strings with a unit, while the retry count is a number.
  Value timing = object_schema({
      {"delay", described(string_schema(),
                          lines({"Initial delay before first health check (startup grace period)", "",
                                 "Allows services time to initialize before being checked.",
                                 "Use \"0s\" for fast-start services, longer for databases/heavy apps.", "",
                                 "Examples: \"0s\", \"15s\", \"30s\", \"60s\""}))},
      {"interval", described(string_schema(),
                             lines({"Time between health checks (periodic check frequency)", "",
                                    "How often to check service health after the first check.",
                                    "Balance between fast failure detection and resource usage.", "",
                                    "Examples: \"5s\", \"10s\", \"30s\", \"1m\""}))},
      {"timeout", described(string_schema(),
                            lines({"Maximum time to wait for health check response", "",
                                   "If check doesn't complete within timeout, it's considered failed.", "",
                                   "Examples: \"3s\", \"5s\", \"10s\""}))},
      {"retries", described(unsigned_schema(), "Accepted for compatibility; the engine does not use it")},
  });
  // A value has to satisfy both halves. In the example, "method" and "endpoint" are matched by the
  // http variant of HealthCheckMethod and "interval" by the timing object; the left-out "timeout"
  // is allowed because it is optional.
  return all_of_schemas(reference("HealthCheckMethod", "Health check method and method-specific configuration"),
                std::move(timing),
                lines({"Health check settings of a service: the method with its own fields, the delay before",
                       "the first check, the interval between checks and the time limit of one check.", "",
                       "Example: {\"method\": \"http\", \"endpoint\": \"/health\", \"interval\": \"10s\"}"}));
}

// Appending the method schema alone is enough, since it refers to nothing itself. If a variant
// ever gains a reference, this function and the method's own entry below both have to follow.
void health_check_config_references(std::vector<NamedSchema>& out) {
  append_schema(health_check_method_schema, out);
}

Value health_check_method() {
  // The tag pair "method" and "http" tells this variant from the others. The trailing true marks
  // "endpoint" as required, while "expected_status" may be absent or null.
  Value http = tagged_variant(
      {
          {"endpoint", described(string_schema(), "HTTP endpoint path (e.g., \"/health\", \"/\")"), true},
          {"expected_status", described(nullable(array_of(unsigned_schema())),
                                        "Expected HTTP status codes (defaults to [200] if not specified)")},
      },
      "method", "http", "HTTP health check");
  // No field besides the tag is required here, so {"method": "tcp"} is already a complete check.
  Value tcp = tagged_variant(
      {{"port", described(nullable(unsigned_schema()), "Port to check (defaults to service port if available)")}},
      "method", "tcp", "TCP port connectivity check");
  // The command is a list with one string for each argument, not a single command line. The exit
  // code uses a signed schema, unlike the HTTP status codes above.
  Value exec = tagged_variant(
      {
          {"command", described(array_of(string_schema()), "Command and arguments to execute"), true},
          {"expected_exit_code", described(nullable(signed_schema()), "Expected exit code (defaults to 0)")},
      },
      "method", "exec", "Execute command for health check");
  // The tag value is "logpattern", without the underscore used in the variable name; clients read
  // the spelling from this string.
  Value log_pattern = tagged_variant(
      {
          {"pattern", described(string_schema(), "Regex pattern to search for in logs"), true},
          {"indicates_health",
           described(boolean_schema(), "Whether pattern indicates health (true) or failure (false)")},
      },
      "method", "logpattern", "Log pattern monitoring");
  return one_of({std::move(http), std::move(tcp), std::move(exec), std::move(log_pattern)},
                "Health check method with method-specific configuration");
}

}  // namespace

const SchemaType health_check_config_schema{"HealthCheckConfig", health_check_config, health_check_config_references};
const SchemaType health_check_method_schema{"HealthCheckMethod", health_check_method, refers_to_nothing};

}  // namespace corvane::api::openapi
