#pragma once
// Service definitions for tests whose sources lead nowhere: a start only begins a download that
// fails, unless the test puts the content in place itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manifest/service.hpp"

namespace corvane::testing {

inline manifest::Service binary_service(const std::string& name, std::optional<std::uint16_t> port = std::nullopt,
                                        std::vector<std::string> depends_on = {}) {
  manifest::Service service;
  service.name = name;
  service.label = name;
  service.source = "http://127.0.0.1:9/" + name + ".tar.gz";
  manifest::BinaryConfig binary;
  binary.port = port;
  binary.binary = "bin/" + name;
  service.config.settings = binary;
  service.depends_on = std::move(depends_on);
  return service;
}

inline manifest::Service static_service(const std::string& name, std::uint16_t port) {
  manifest::Service service = binary_service(name);
  manifest::StaticConfig settings;
  settings.port = port;
  service.config.settings = settings;
  return service;
}

}  // namespace corvane::testing
