/*
 * Reads environment variables and the user database of the running process, and derives the home
 * directory from the two, with HOME taking precedence over the user entry.
 */
#include "orchestrator/config/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace corvane::orchestrator::config {

namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(std::string_view name) const override {
    // The name is copied because a string_view need not end in the null character that getenv
    // relies on.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::optional<std::filesystem::path> password_home() const override {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no size to suggest; the buffer then starts at 1024 bytes.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    // Large user databases (LDAP, long GECOS fields) need a bigger buffer; stop at 1 MiB.
    while (buffer.size() <= 1024 * 1024) {
      passwd entry{};
      passwd* found = nullptr;
      const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
      if (error == ERANGE) {
        // From 1024 the size doubles up to 1048576, which is still tried; the next doubling ends
        // the loop with none.
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
      // pw_dir points into the local buffer, so the path must be built before returning.
      return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
  }
};

}  // namespace

const Environment& process_environment() {
  static const ProcessEnvironment environment;
  return environment;
}

std::optional<std::filesystem::path> home_dir(const Environment& environment) {
  // An empty HOME is treated like an unset one and leads on to the user entry.
  if (auto home = environment.variable("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  if (auto home = environment.password_home(); home && !home->empty()) return home;
  return std::nullopt;
}

}  // namespace corvane::orchestrator::config
