#pragma once
// Names for temporary siblings of a file or folder that is renamed into place once complete.

#include <string>
#include <string_view>

namespace corvane::archive {

// `prefix` + `final_name` + `suffix`, with `final_name` cut short (never inside a UTF-8 sequence)
// so that the whole stays within NAME_MAX: any final name that fits gets a temporary name that
// fits. Uniqueness comes from the suffix, which is kept whole.
std::string bounded_temporary_name(std::string_view prefix, std::string_view final_name, std::string_view suffix);

}  // namespace corvane::archive
