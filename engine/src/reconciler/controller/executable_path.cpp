/*
 * Builds the path of a service's executable and decides whether it stays inside the unpacked
 * folder, first on the text of the path, then on the real paths with links resolved.
 */
#include "reconciler/controller/executable_path.hpp"

#include <system_error>

namespace corvane::reconciler::controller {

namespace fs = std::filesystem;

namespace {

// `inner` is `outer` or lies below it; both are normal paths of the same kind.
bool lies_within(const fs::path& outer, const fs::path& inner) {
  // Compares whole components: for outer /a/b and inner /a/bc, "b" differs from "bc" and the
  // answer is false, where a text prefix would match.
  auto outer_part = outer.begin();
  auto inner_part = inner.begin();
  for (; outer_part != outer.end(); ++outer_part, ++inner_part) {
    if (outer_part->empty()) continue;  // the trailing "" of a path ending in '/'
    if (inner_part == inner.end() || *outer_part != *inner_part) return false;
  }
  return true;
}

}  // namespace

fs::path executable_path(const fs::path& extracted, const std::string& binary) {
  std::error_code ec;
  fs::path joined = extracted / binary;
  fs::path absolute = fs::absolute(joined, ec);
  return ec ? joined : absolute;
}

bool executable_is_contained(const fs::path& extracted, const std::string& binary) {
  const fs::path relative(binary);
  if (binary.empty() || relative.is_absolute() || relative.has_root_name()) return false;
  // Normalising folds inner steps: "a/../x" becomes "x" and passes, "a/../../x" becomes "../x" and
  // is refused.
  const fs::path normal = relative.lexically_normal();
  if (!normal.empty() && *normal.begin() == "..") return false;

  std::error_code ec;
  const fs::path real_root = fs::canonical(extracted, ec);
  if (ec) return false;
  const fs::path real_file = fs::canonical(extracted / relative, ec);
  if (ec) return false;
  // A name such as "." resolves to the root itself, which is no file inside it.
  return real_file != real_root && lies_within(real_root, real_file);
}

}  // namespace corvane::reconciler::controller
