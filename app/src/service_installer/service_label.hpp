#pragma once
// A dotted service label ("com.qzt.corvane") and the unit name it maps to.

#include <string>
#include <string_view>

#include "service_installer/outcome.hpp"

namespace app_lib::service_installer {

struct ServiceLabel {
  std::string qualifier;     // "com"
  std::string organization;  // "qzt"
  std::string application;   // "corvane"; may itself hold dots

  std::string dotted() const { return qualifier + "." + organization + "." + application; }
  // The systemd user unit: "com.qzt.corvane.service".
  std::string unit_name() const { return dotted() + ".service"; }
};

// At least three non-empty parts of ASCII letters, digits, "-" and "_" joined by single dots.
Answer<ServiceLabel> parse_label(std::string_view text);

}  // namespace app_lib::service_installer
