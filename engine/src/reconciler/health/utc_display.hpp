#pragma once
// Instants as the health and policy log texts write them: date, time of day (with its fraction of a
// second when it has one) and the zone, separated by blanks: "2025-01-01 12:00:00.250 UTC".

#include <string>

#include "base/utc_time.hpp"

namespace corvane::reconciler::health {

std::string utc_display_text(base::UtcTime time);

}  // namespace corvane::reconciler::health
