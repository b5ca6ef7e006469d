/*
 * Checks the text side of the service installer: rendering a systemd unit, splitting a dotted
 * service label, and filtering and encoding the events sent to the application. Most rendering
 * tests compare strings, while one writes units for awkward paths to a temporary folder and has
 * systemd-analyze judge them through run_manager_command. The tests share nothing but the engine's
 * argument list, so they can run in any order.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service_installer/fake_service_manager.hpp"
#include "service_installer/manager_command.hpp"
#include "service_installer/service_event.hpp"
#include "service_installer/service_label.hpp"
#include "service_installer/systemd_unit.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using app_lib::service_installer::render_systemd_unit;
using app_lib::service_installer::UnitRequest;

// One element per argument: the renderer quotes each by itself, so an argument must not be joined
// with its value here.
const std::vector<std::string> kEngineArguments = {"run", "--api-enabled", "--api-port", "7333"};

TEST(SystemdUnitTextTest, CarriesTheEngineCommandRestartAndStopRules) {
  // The space in the path is deliberate. Unquoted, systemd would split it and take /opt/Corvane as
  // the program. The whole text is compared, so any directive added to the renderer has to be
  // added here too.
  auto unit = render_systemd_unit({"Corvane engine", "/opt/Corvane 1/corvane", kEngineArguments});
  ASSERT_TRUE(unit.has_value()) << unit.error();
  EXPECT_EQ(*unit,
            "[Unit]\nDescription=Corvane engine\n\n[Service]\nType=simple\n"
            "ExecStart=\"/opt/Corvane 1/corvane\" \"run\" \"--api-enabled\" \"--api-port\" \"7333\"\n"
            "Restart=on-failure\nKillMode=process\nTimeoutStopSec=90\n\n[Install]\nWantedBy=default.target\n");
}

TEST(SystemdUnitTextTest, DoublesPercentAndLeavesDollarAsWritten) {
  // A percent sign starts a specifier in a unit file, so "100%" has to be written as "100%%" to be
  // read back as one sign. The dollar stays single because systemd does not expand variables in
  // the program's own path.
  auto unit = render_systemd_unit({"x", "/opt/100%/$HOME/corvane", kEngineArguments});
  ASSERT_TRUE(unit.has_value());
  EXPECT_NE(unit->find("ExecStart=\"/opt/100%%/$HOME/corvane\""), std::string::npos) << *unit;
}

TEST(SystemdUnitTextTest, RefusesPathsSystemdWouldReadDifferently) {
  struct Refused {
    std::string path;
    std::string reason;
  };
  // Relative paths, quotes, backslashes and control characters are refused rather than escaped.
  // The line-feed entry shows why: written out as it is, it would end ExecStart early and place a
  // second directive, ExecStartPre, in the unit.
  const std::vector<Refused> cases = {
      {"corvane", "is not absolute"},
      {"../binaries/corvane", "is not absolute"},
      {"/opt/a\"b/corvane", "holds '\"'"},
      {"/opt/a\\b/corvane", "holds '\\'"},
      {"/opt/it's/corvane", "holds \"'\""},
      {"/opt/a\nExecStartPre=/bin/evil/corvane", "holds a control character"},
      {"/opt/a\tb/corvane", "holds a control character"},
      {std::string("/opt/a\x7f/corvane"), "holds a control character"},
  };
  for (const Refused& c : cases) {
    auto unit = render_systemd_unit({"x", c.path, kEngineArguments});
    // The reason is searched for as a part of the error, so the wording around it may change.
    ASSERT_FALSE(unit.has_value()) << c.path;
    EXPECT_NE(unit.error().find(c.reason), std::string::npos) << unit.error();
  }
}

// systemd's own parser judges the units: it resolves specifiers and checks that ExecStart names an
// executable file, so a wrongly escaped path fails here.
TEST(SystemdUnitTextTest, UnitsForOddPathsPassSystemdAnalyzeVerify) {
  const std::string analyze = CORVANE_SYSTEMD_ANALYZE;
  // The tool's path is fixed when the test is compiled, so its presence is checked again at run
  // time.
  if (analyze.empty() || !fs::exists(analyze)) GTEST_SKIP() << "systemd-analyze is not installed (scripts/bootstrap installs systemd)";
  corvane::testing::TempDir temp("app-unit-verify");
  // Serves as XDG_RUNTIME_DIR for the user-level check, so the result does not depend on the
  // session the tests run in. It is passed through env and leaves the test process's own
  // environment alone.
  fs::create_directories(temp.path() / "runtime");
  const std::vector<std::string> folders = {"with space", "100% done", "$HOME and ${USER}", "Größe ünïcødé ✓",
                                            "mixed % $x é"};
  int index = 0;
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const fs::path program = temp.path() / folder / "corvane";
    app_services_test::write_whole_file(program, "#!/bin/sh\nexit 0\n");
    fs::permissions(program, fs::perms::owner_all);
    auto unit = render_systemd_unit({"Corvane engine", program, kEngineArguments});
    ASSERT_TRUE(unit.has_value()) << unit.error();
    // The numbered folder keeps the units apart while the file name stays the real unit name,
    // which would otherwise be the same path for every pass.
    const fs::path unit_file = temp.path() / "units" / std::to_string(index++) / "com.qzt.corvane.service";
    app_services_test::write_whole_file(unit_file, *unit);
    auto verified = app_lib::service_installer::run_manager_command(
        {"/usr/bin/env", "XDG_RUNTIME_DIR=" + (temp.path() / "runtime").string(), analyze, "--user", "verify",
         unit_file.string()},
        corvane::testing::patience);
    ASSERT_TRUE(verified.has_value()) << verified.error();
    EXPECT_EQ(verified->exit_status, 0) << verified->standard_error << verified->standard_output << *unit;
  }
}

TEST(ServiceLabelParseTest, SplitsTheDottedLabelAndRefusesMalformedOnes) {
  auto label = app_lib::service_installer::parse_label("com.qzt.corvane");
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(label->qualifier, "com");
  EXPECT_EQ(label->organization, "qzt");
  EXPECT_EQ(label->application, "corvane");
  EXPECT_EQ(label->unit_name(), "com.qzt.corvane.service");
  // The entries cover too few parts, an empty middle or last part, a blank and a slash. The label
  // becomes a file name through unit_name(), where a slash would point into another folder.
  for (const char* bad : {"", "corvane", "com.qzt", "com..corvane", "com.qzt.", "com.qzt.cor vane", "com.qzt.a/b"}) {
    EXPECT_FALSE(app_lib::service_installer::parse_label(bad).has_value()) << bad;
  }
}

TEST(ServiceEventNameTest, OnlyLettersDigitsAndDashSlashColonUnderscorePass) {
  for (const char* good : {"service:ready", "update-download-progress", "a/b_c", "X9"}) {
    EXPECT_TRUE(app_lib::service_installer::is_valid_event_name(good)) << good;
  }
  // The dot is refused although service labels are full of them, and so are letters outside ASCII.
  for (const char* bad : {"", "service ready", "service.ready", "é", "a\nb"}) {
    EXPECT_FALSE(app_lib::service_installer::is_valid_event_name(bad)) << bad;
  }
  std::vector<std::string> sent;
  app_lib::service_installer::ApplicationHandle app;
  app.emit = [&](const std::string& name, const std::string& payload) {
    sent.push_back(name + " " + payload);
    return false;  // a failed send changes nothing
  };
  // The dot makes this name invalid, so the callback is not reached and sent holds just the next
  // event. That one shows the encoding: the quotes and the line feed in the message arrive as JSON
  // escapes inside a quoted string.
  app_lib::service_installer::emit_service_event(app, "service.bad", "x");
  app_lib::service_installer::emit_service_event(app, "service:ready", "Say \"hi\"\n");
  EXPECT_EQ(sent, (std::vector<std::string>{"service:ready \"Say \\\"hi\\\"\\n\""}));
}

}  // namespace
