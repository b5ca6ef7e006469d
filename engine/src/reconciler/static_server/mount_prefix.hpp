#pragma once
// The URL prefix under which a static service's content is served, from its `root_path`.

#include <string>
#include <string_view>

namespace corvane::reconciler::static_server {

// "", "." and "./" give "/"; a value starting with "/" stays as it is (a trailing "/" too);
// anything else gets a "/" in front. No other normalisation: "./app" gives "/./app".
std::string mount_prefix(std::string_view root_path);

}  // namespace corvane::reconciler::static_server
