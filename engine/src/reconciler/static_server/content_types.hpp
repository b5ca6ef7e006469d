#pragma once
// Content types of served files: the single-page handler's short table, matched on the request
// path, and the directory service's wider guess by file extension.

#include <string_view>

namespace corvane::reconciler::static_server {

// By the request path's ending, case-sensitive: .html, .js, .css, .json, .txt; anything else
// "application/octet-stream".
std::string_view content_type_for_path(std::string_view request_path);

// By the file name's extension, ignoring case; "application/octet-stream" when unknown.
std::string_view guess_content_type(std::string_view file_name);

}  // namespace corvane::reconciler::static_server
