#pragma once
// A service fixture from JSON text; a text that does not read fails the test and gives an empty service.

#include <string_view>

#include <gtest/gtest.h>

#include "manifest_test_support.hpp"

namespace corvane::manifest {

inline Service service_from(std::string_view json) {
  auto service = read_service_text(Format::Json, json);
  if (!service) ADD_FAILURE() << json << ": " << service.error().to_string();
  return service.value_or(Service{});
}

}  // namespace corvane::manifest
