/*
 * Each call draws a fresh UUID, so a caller that wants one stable secret keeps the result.
 */
#include "orchestrator/config/transient_secret.hpp"

#include "base/uuid.hpp"

namespace corvane::orchestrator::config {

std::string generate_transient_secret() { return base::random_uuid_v4(); }

}  // namespace corvane::orchestrator::config
