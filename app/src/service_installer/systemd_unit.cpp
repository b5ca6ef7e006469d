#include "service_installer/systemd_unit.hpp"

#include <string_view>

#include <fmt/format.h>

namespace app_lib::service_installer {

namespace {

std::string_view refused_character(std::string_view word) {
  for (char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') return "'\"'";
    if (c == '\\') return "'\\'";
    if (c == '\'') return "\"'\"";
    if (byte < 0x20 || byte == 0x7f) return "a control character";
  }
  return {};
}

// One word of ExecStart, in double quotes so that spaces stay inside it.
std::string quoted_word(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

Answer<std::string> render_systemd_unit(const UnitRequest& request) {
  const std::string program = request.program.string();
  if (!request.program.is_absolute()) {
    return failure(fmt::format("the engine path '{}' is not absolute, which systemd requires", program));
  }
  if (std::string_view bad = refused_character(program); !bad.empty()) {
    return failure(fmt::format("the engine path '{}' holds {}, which a systemd unit cannot carry", program, bad));
  }
  std::string command = quoted_word(program);
  for (const std::string& argument : request.arguments) {
    if (std::string_view bad = refused_character(argument); !bad.empty()) {
      return failure(fmt::format("the engine argument '{}' holds {}, which a systemd unit cannot carry", argument, bad));
    }
    command += ' ';
    command += quoted_word(argument);
  }
  // KillMode=process: stopping signals only the engine, which stops its own services; children that
  // outlive an engine crash are adopted by the next engine instead of being killed with it.
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart={}\n"
      "Restart=on-failure\n"
      "KillMode=process\n"
      "TimeoutStopSec=90\n"
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n",
      request.description, command);
}

}  // namespace app_lib::service_installer
