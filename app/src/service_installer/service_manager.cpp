/*
 * Turns install, uninstall, start, stop and status into changes to one user unit file and calls of
 * systemctl --user. detect_native picks the manager, set_level fixes the level, and
 * ready_for_units then lets the unit operations through only for systemd at user level. The file
 * on disk and the definition systemd has loaded are separate states, so install and uninstall
 * change the file first and send daemon-reload afterwards. A step that fails ends the operation
 * with its error text, and the steps already done stay in place.
 */
#include "service_installer/service_manager.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/posix_io.hpp"
#include "service_installer/manager_command.hpp"
#include "service_installer/systemd_unit.hpp"
#include "base/unique_fd.hpp"

namespace app_lib::service_installer {

namespace fs = std::filesystem;

namespace {

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// A set unit_directory wins over the environment. An empty or relative XDG_CONFIG_HOME is passed
// over in favour of HOME, so the unit never lands in a folder that depends on the working
// directory.
Answer<fs::path> user_unit_directory(const InstallerSettings& settings) {
  if (settings.unit_directory) return *settings.unit_directory;
  if (const char* config = ::getenv("XDG_CONFIG_HOME"); config != nullptr && fs::path(config).is_absolute()) {
    return fs::path(config) / "systemd" / "user";
  }
  if (const char* home = ::getenv("HOME"); home != nullptr && *home != '\0') {
    return fs::path(home) / ".config" / "systemd" / "user";
  }
  return failure("neither XDG_CONFIG_HOME nor HOME names a folder for user units");
}

// Temporary file beside the target, flushed, renamed over it: a crash leaves the old unit or the new
// one, never half of one.
Outcome write_file_atomically(const fs::path& target, const std::string& text) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return failure(fmt::format("cannot create {}: {}", target.parent_path().string(), ec.message()));
  // The temporary file must sit in the target's folder, since rename replaces a file atomically
  // only within one file system. mkostemp writes the chosen name back into this string, which the
  // clean-up and the rename then use.
  std::string pattern = (target.parent_path() / fmt::format(".{}.tmp-XXXXXX", target.filename().string())).string();
  corvane::base::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return failure(fmt::format("cannot create a file in {}: {}", target.parent_path().string(), std::strerror(errno)));
  // The default argument reads errno at the call, before unlink can overwrite it.
  auto abandon = [&](std::string what, int error = errno) {
    ::unlink(pattern.c_str());
    return failure(fmt::format("cannot {} {}: {}", what, target.string(), std::strerror(error)));
  };
  if (const std::error_code error = corvane::base::write_all(fd.get(), text)) return abandon("write", error.value());
  // mkostemp creates the file as 0600, so the usual mode of a unit file is set here. The flush has
  // to come before the rename, or a crash could leave the new name on unwritten data.
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0) return abandon("write");
  fd.reset();
  if (::rename(pattern.c_str(), target.c_str()) != 0) return abandon("replace");
  // Flushing the folder makes the rename itself durable. This is best effort: the new unit is
  // already in place, so a failure here is not reported.
  corvane::base::UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return {};
}

// Splits at the first '=' only, so a value may hold more of them; lines without one are skipped,
// and a repeated key keeps its last value.
std::map<std::string, std::string> read_properties(const std::string& text) {
  std::map<std::string, std::string> properties;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    properties[line.substr(0, equals)] = first_line(line.substr(equals + 1));
  }
  return properties;
}

}  // namespace

Answer<ServiceManager> ServiceManager::detect_native(const InstallerSettings& settings) {
  // An empty answer, "offline" or a command that could not run or finish leads on to the OpenRC
  // marker. The probe's own error is kept for the final text, to tell a missing systemctl from an
  // offline manager.
  auto probe = run_manager_command({settings.systemctl, "--user", "is-system-running"}, settings.manager_timeout);
  // is-system-running exits non-zero for "degraded" and the like: its answer, not its status, counts.
  if (probe && !first_line(probe->standard_output).empty() && first_line(probe->standard_output) != "offline") {
    return ServiceManager(ManagerKind::systemd, settings);
  }
  std::error_code ec;
  if (fs::exists(settings.openrc_marker, ec)) return ServiceManager(ManagerKind::openrc, settings);
  if (!probe) return failure(fmt::format("no supported service manager (systemd: {})", probe.error()));
  return failure("no supported service manager (the systemd user manager is offline)");
}

Outcome ServiceManager::set_level(ServiceLevel level) {
  if (kind_ == ManagerKind::openrc && level == ServiceLevel::user) {
    return failure("OpenRC does not support user level services");
  }
  level_ = level;
  return {};
}

Outcome ServiceManager::ready_for_units() const {
  if (kind_ != ManagerKind::systemd) return failure("only systemd services are supported");
  if (level_ != ServiceLevel::user) return failure("only user level services are supported");
  return {};
}

// Puts the program and --user in front, so {"daemon-reload"} runs as systemctl --user
// daemon-reload. Unlike run_manager_command, it turns a non-zero exit into an error.
Answer<std::string> ServiceManager::systemctl(std::vector<std::string> arguments, std::chrono::milliseconds limit) const {
  arguments.insert(arguments.begin(), {settings_.systemctl, "--user"});
  auto ran = run_manager_command(arguments, limit);
  if (!ran) return failure(ran.error());
  if (!ran->succeeded()) return failure(ran->failure_text());
  return std::move(ran->standard_output);
}

Answer<fs::path> ServiceManager::unit_path(const ServiceLabel& label) const {
  auto folder = user_unit_directory(settings_);
  if (!folder) return failure(folder.error());
  return *folder / label.unit_name();
}

Outcome ServiceManager::install(const InstallRequest& request) const {
  if (auto ready = ready_for_units(); !ready) return ready;
  // Text and path are settled before anything is written, so a request that cannot be rendered
  // leaves the disk untouched.
  auto text = render_systemd_unit({"Corvane engine (" + request.label.dotted() + ")", request.program, request.arguments});
  if (!text) return failure(text.error());
  auto path = unit_path(request.label);
  if (!path) return failure(path.error());
  if (auto written = write_file_atomically(*path, *text); !written) return written;
  // systemd goes on using the definition it has loaded until told to reload; without this, a start
  // after a reinstall could run the old command line.
  if (auto reloaded = systemctl({"daemon-reload"}, settings_.manager_timeout); !reloaded) return failure(reloaded.error());
  if (request.autostart) {
    if (auto enabled = systemctl({"enable", request.label.unit_name()}, settings_.manager_timeout); !enabled) {
      return failure(enabled.error());
    }
  }
  return {};
}

Outcome ServiceManager::uninstall(const ServiceLabel& label) const {
  if (auto ready = ready_for_units(); !ready) return ready;
  auto path = unit_path(label);
  if (!path) return failure(path.error());
  std::error_code ec;
  // symlink_status does not follow links, so a unit that is a dangling link still counts as
  // installed and can be removed.
  if (!fs::exists(fs::symlink_status(*path, ec))) return failure(fmt::format("{} is not installed", label.unit_name()));
  // Disabling comes before the removal because systemctl reads the unit file to find the links it
  // has to delete.
  if (auto disabled = systemctl({"disable", label.unit_name()}, settings_.manager_timeout); !disabled) {
    return failure(disabled.error());
  }
  // remove also answers false when the file is already gone, but then sets no error, and that
  // counts as success.
  if (!fs::remove(*path, ec) && ec) return failure(fmt::format("cannot remove {}: {}", path->string(), ec.message()));
  if (auto reloaded = systemctl({"daemon-reload"}, settings_.manager_timeout); !reloaded) return failure(reloaded.error());
  return {};
}

Outcome ServiceManager::start(const ServiceLabel& label) const {
  if (auto ready = ready_for_units(); !ready) return ready;
  if (auto started = systemctl({"start", label.unit_name()}, settings_.manager_timeout); !started) {
    return failure(started.error());
  }
  return {};
}

Outcome ServiceManager::stop(const ServiceLabel& label) const {
  if (auto ready = ready_for_units(); !ready) return ready;
  // systemctl stop returns only once the unit has stopped, so it gets the longer stop_timeout.
  // With the default 30 s manager_timeout, an engine that takes 60 s to shut down would be
  // reported as a failure.
  if (auto stopped = systemctl({"stop", label.unit_name()}, settings_.stop_timeout); !stopped) {
    return failure(stopped.error());
  }
  return {};
}

Answer<ServiceState> ServiceManager::status(const ServiceLabel& label) const {
  if (auto ready = ready_for_units(); !ready) return failure(ready.error());
  auto shown = systemctl({"show", label.unit_name(), "--property=LoadState,ActiveState,SubState"},
                         settings_.manager_timeout);
  if (!shown) return failure(shown.error());
  const auto properties = read_properties(*shown);
  const auto load = properties.find("LoadState");
  const auto active = properties.find("ActiveState");
  if (load == properties.end() || active == properties.end()) {
    return failure(fmt::format("systemctl show gave no state for {}", label.unit_name()));
  }
  // show also succeeds for an unknown unit and calls it inactive, so LoadState has to be tested
  // before ActiveState; otherwise a missing service would pass as a stopped one.
  if (load->second == "not-found") return ServiceState{ServiceState::Kind::not_installed, std::nullopt};
  // Units in transition count as running, since their process may already or still be there.
  static const char* const kRunning[] = {"active", "activating", "reloading", "deactivating"};
  for (const char* word : kRunning) {
    if (active->second == word) return ServiceState{ServiceState::Kind::running, std::nullopt};
  }
  // Whatever is left is stopped, with SubState as the detail: inactive and dead give stopped with
  // "dead". A missing or empty SubState gives no detail.
  const auto sub = properties.find("SubState");
  return ServiceState{ServiceState::Kind::stopped,
                      sub != properties.end() && !sub->second.empty() ? std::optional(sub->second) : std::nullopt};
}

}  // namespace app_lib::service_installer
