#pragma once
// The name under which a service's archive is kept in its cache folder.

#include <string>
#include <string_view>

namespace corvane::reconciler::controller {

// The text after the last '/' of the source, unchanged (a query stays part of it); the whole
// source when it has no '/'; "archive.tar.gz" when nothing (or only "." or "..") follows the last '/'.
std::string archive_file_name(std::string_view source);

}  // namespace corvane::reconciler::controller
