/*
 * Tests how the shell chooses between the external service and the embedded engine.
 * detect_service_mode receives two probes, one for the installation and one for health, and a
 * function that takes its log lines. Each row fixes the probes' answers and expects a mode, the
 * exact lines in order, and a matching number of health probes.
 */
#include "service_mode/service_mode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app_lib::service_mode::ServiceMode;

TEST(ShellServiceModeDetection, ExternalOnlyForAnInstalledHealthyService) {
  struct Case {
    const char* name;
    // Three outcomes matter here: installed, not installed, and a query that failed with a text.
    // The failure leads to embedded mode and its text shows up in the log line.
    tl::expected<bool, std::string> installed;
    bool healthy;
    ServiceMode mode;
    std::vector<std::string> lines;
  };
  // The first two rows report a healthy service on purpose, so that only the installation answer
  // can be what leads to embedded mode.
  const std::vector<Case> cases = {
      {"not installed", false, true, ServiceMode::Embedded,
       {"🔍 Detecting service mode...", "❌ No external service installation found", "💻 Using embedded Corvane mode"}},
      {"query failed", tl::unexpected(std::string("Failed to detect service manager: none")), true,
       ServiceMode::Embedded,
       {"🔍 Detecting service mode...", "⚠️  Error checking service installation: Failed to detect service manager: none",
        "💻 Using embedded Corvane mode"}},
      {"installed, unhealthy", true, false, ServiceMode::Embedded,
       {"🔍 Detecting service mode...", "✅ External service found in system service manager",
        "🏥 External service health check: not healthy",
        "⚠️  External service installed but not healthy, will use embedded mode", "💻 Using embedded Corvane mode"}},
      {"installed, healthy", true, true, ServiceMode::External,
       {"🔍 Detecting service mode...", "✅ External service found in system service manager",
        "🏥 External service health check: healthy", "📡 Using external Corvane service"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Counts the health probes per row. It is declared inside the loop so that each row starts
    // from zero.
    int probes = 0;
    app_lib::service_mode::ModeProbes fake{[&] { return test.installed; },
                                           [&] {
                                             ++probes;
                                             return test.healthy;
                                           }};
    // The lines arrive as string_views and are copied into strings, since the viewed text need not
    // outlive the callback.
    std::vector<std::string> lines;
    const ServiceMode mode =
        app_lib::service_mode::detect_service_mode(fake, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(mode, test.mode);
    EXPECT_EQ(lines, test.lines);
    // Without a registration port 7333 is never asked.
    EXPECT_EQ(probes, test.installed && *test.installed ? 1 : 0);
  }
  // These spellings also reach the page: the bridge object's mode member reads "external" for the
  // external service.
  EXPECT_EQ(app_lib::service_mode::to_text(ServiceMode::Embedded), "embedded");
  EXPECT_EQ(app_lib::service_mode::to_text(ServiceMode::External), "external");
}

}  // namespace
