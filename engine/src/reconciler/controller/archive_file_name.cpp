#include "reconciler/controller/archive_file_name.hpp"

namespace corvane::reconciler::controller {

std::string archive_file_name(std::string_view source) {
  const auto slash = source.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? source : source.substr(slash + 1);
  // "." and ".." would name the hash folder or its parent instead of a file inside it.
  if (last.empty() || last == "." || last == "..") return "archive.tar.gz";
  return std::string(last);
}

}  // namespace corvane::reconciler::controller
