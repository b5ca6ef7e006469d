/*
 * Builds the schemas of a service's restart policy and of the mode words it refers to. The rules
 * for attempts and waiting times stand here only as description text; nothing in these schemas
 * computes or enforces them, so the text has to follow the behaviour it describes.
 */
#include "api/openapi/restart_config_schemas.hpp"

#include "api/openapi/schema_forms.hpp"

namespace corvane::api::openapi {

namespace {

// By the documented rule, with a delay of 15s and a max_delay of 5m, the wait after the restart
// that raises the count from 0 to 1 is 15s, from 1 to 2 it is 30s and from 4 to 5 it is 240s; from
// 5 to 6 it would be 480s and is held at 5m. All properties are optional, and the fallback
// durations are given in words, not as a "default" key.
Value restart_config() {
  return object_schema(
      {
          {"mode", reference("RestartMode", lines({"Restart mode (never, limited, always)", "", "**Values:**",
                                                    "- `never` = No restarts",
                                                    "- `limited` = Restart up to `attempts` times",
                                                    "- `always` = Infinite restarts"}))},
          {"attempts",
           described(unsigned_schema(),
                     lines({"Number of restart attempts before giving up (only used when mode=limited)", "",
                            "**Examples:**", "- Database: `10` (critical, try many times)",
                            "- Web service: `3` (fail fast if broken)", "- Background job: `5` (moderate retry)"}))},
          {"delay", described(string_schema(),
                              lines({"Base wait between restarts decided by the restart policy", "",
                                     "After the restart that raises the restart count from n to n + 1, the",
                                     "next restart waits delay x 2^n, at most `max_delay`.",
                                     "A text that is not a duration counts as \"15s\"."}))},
          {"max_delay", described(string_schema(),
                                  lines({"Longest wait between restarts decided by the restart policy", "",
                                         "A text that is not a duration counts as \"5m\"."}))},
      },
      lines({"Restart policy of a service", "",
             "`mode` and `attempts` decide whether a failed service is restarted; `delay` and",
             "`max_delay` space the restarts out. A plain start and a restart after a change of the",
             "service's configuration begin the count anew."}));
}

void restart_config_references(std::vector<NamedSchema>& out) { append_schema(restart_mode_schema, out); }

// The words are repeated in the description of "mode" above, so a new mode has to be added in both
// places.
Value restart_mode() {
  return enumeration({"never", "limited", "always"},
                     "Restart mode determines when and how services should be restarted");
}

}  // namespace

const SchemaType restart_config_schema{"RestartConfig", restart_config, restart_config_references};
const SchemaType restart_mode_schema{"RestartMode", restart_mode, refers_to_nothing};

}  // namespace corvane::api::openapi
