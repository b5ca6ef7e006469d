#pragma once
// Which service names may name a record: exactly one plain path component, so that no record
// path ever leaves the services folder.

#include <string_view>

namespace corvane::reconciler {

// Not empty, not "." or "..", and without "/" or the NUL character.
bool is_valid_record_key(std::string_view service_name);

}  // namespace corvane::reconciler
