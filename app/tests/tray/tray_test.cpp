/*
 * Checks the tray's menu contents, its icon click rule and what happens when a menu item is
 * chosen. The first two are plain functions tested on their own; the rest run a real TrayActions
 * over a real ServiceInstaller whose systemctl program and engine API are fakes. Host callbacks
 * append to one journal, so a test can compare the order of dialogs, service events and
 * application calls in a single list. A test builds the tray with `actions`, sends an id through
 * `choose`, which waits for the background task, and then reads the journal, the dialogs and the
 * fake manager's calls.
 */
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service_installer/fake_service_manager.hpp"
#include "service_installer/run_task.hpp"
#include "service_installer/service_installer.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "tray/tray_actions.hpp"
#include "tray/tray_menu.hpp"
#include "updater/scripted_answers.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using app_lib::tray::MenuForm;
using app_lib::tray::TrayItem;
using app_lib::tray::TrayItemKind;
using app_lib::updater::DialogButtons;
using app_lib::updater::DialogKind;
using app_lib::updater::MessageDialog;

// Builds an ordinary clickable row. The mode indicator is built with it too, but passes false
// because it shows a state and cannot be chosen.
TrayItem tray_entry(std::string id, std::string text, bool enabled = true) {
  return {TrayItemKind::item, std::move(id), std::move(text), enabled};
}
// Separators carry an empty id and text, and one constant can stand at several places in an
// expected menu.
const TrayItem kTraySeparator{TrayItemKind::separator, "", "", true};
const TrayItem kTrayQuit{TrayItemKind::quit, "quit", "Quit", true};

TEST(TrayMenuModelTest, EachModeHasItsItemsInOrderAndItsTooltip) {
  struct Case {
    MenuForm form;
    std::vector<TrayItem> items;
    std::string tooltip;
  };
  const std::vector<Case> cases = {
      {MenuForm::embedded,
       {tray_entry("mode_indicator", "Mode: Embedded ⚡", false), kTraySeparator, tray_entry("install_service", "Install as Service"),
        kTraySeparator, tray_entry("show_window", "Show Window"), tray_entry("check_updates", "Check for Updates"),
        kTraySeparator, kTrayQuit},
       "Corvane - embedded mode"},
      {MenuForm::external,
       {tray_entry("mode_indicator", "Mode: External 🔗", false), kTraySeparator, tray_entry("start_service", "Start Service"),
        tray_entry("stop_service", "Stop Service"), tray_entry("uninstall_service", "Uninstall Service"), kTraySeparator,
        tray_entry("show_window", "Show Window"), tray_entry("check_updates", "Check for Updates"), kTraySeparator, kTrayQuit},
       "Corvane - external mode"},
  };
  // Comparing whole vectors checks order, separators and enabled flags together, so a moved or
  // added row fails here even when the labels are right.
  for (const Case& c : cases) {
    const auto menu = app_lib::tray::build_tray_menu(c.form);
    EXPECT_EQ(menu.items, c.items);
    EXPECT_EQ(menu.tooltip, c.tooltip);
  }
}

TEST(TrayIconEventRuleTest, OnlyALeftButtonReleaseShowsTheWindow) {
  using app_lib::tray::ButtonState;
  using app_lib::tray::MouseButton;
  using app_lib::tray::TrayIconEvent;
  using app_lib::tray::TrayIconEventType;
  // The release is what counts: one physical click gives a down and an up event, and reacting to
  // both would show the window twice.
  EXPECT_TRUE(app_lib::tray::shows_main_window({TrayIconEventType::click, MouseButton::left, ButtonState::up}));
  // Each of these differs from the accepted event in exactly one field: the first in button state,
  // the next two in the button, the last four in the event type. A rule that ignores a field
  // therefore fails on at least one of them.
  for (const TrayIconEvent& other : std::vector<TrayIconEvent>{
           {TrayIconEventType::click, MouseButton::left, ButtonState::down},
           {TrayIconEventType::click, MouseButton::right, ButtonState::up},
           {TrayIconEventType::click, MouseButton::middle, ButtonState::up},
           {TrayIconEventType::double_click, MouseButton::left, ButtonState::up},
           {TrayIconEventType::enter, MouseButton::left, ButtonState::up},
           {TrayIconEventType::move, MouseButton::left, ButtonState::up},
           {TrayIconEventType::leave, MouseButton::left, ButtonState::up}}) {
    EXPECT_FALSE(app_lib::tray::shows_main_window(other));
  }
}

// The tray's actions against the fake service manager, with scripted dialog answers.
class TrayActionsFixture : public ::testing::Test {
 protected:
  // The resource folder has to exist before the stub engine file goes into it. All settings are
  // filled in here because `actions` hands them to the installer it builds.
  TrayActionsFixture() {
    fs::create_directories(resources_);
    app_services_test::write_whole_file(resources_ / "corvane", "engine");
    settings_.systemctl = manager_.program().string();
    app_services_test::point_at_fakes(settings_, api_, unit_file_, temp_.path() / "no-openrc", 2);
  }

  // Replaces the answer script and returns a tray wired to this fixture. The callbacks capture
  // `this`, so the returned object must not outlive the fixture. Journal and dialogs are not
  // cleared, so they add up when one test calls this more than once.
  app_lib::tray::TrayActions actions(std::vector<bool> answers) {
    answers_ = std::move(answers);
    app_lib::tray::TrayHost host;
    host.pool = &runtime_.blocking_pool();
    // Takes the lock once for the journal, the dialog list and the answer script, so the three
    // stay in step when the dialog is asked for on another thread than the test's.
    host.show_dialog = [this](const MessageDialog& dialog) {
      std::lock_guard lock(mutex_);
      journal_.push_back("dialog " + dialog.title);
      dialogs_.push_back(dialog);
      return app_services_test::next_answer(answers_);
    };
    // Journals the event name and drops the payload. Returning true tells the caller that the
    // event was delivered.
    host.app.emit = [this](const std::string& name, const std::string&) {
      std::lock_guard lock(mutex_);
      journal_.push_back("event " + name);
      return true;
    };
    host.app.resource_dir = [this]() -> app_lib::service_installer::Answer<fs::path> { return resources_; };
    host.show_main_window = [this] { note("show window"); };
    host.check_for_updates = [this] { note("check for updates"); };
    host.stop_embedded_engine = [this] { note("stop embedded engine"); };
    host.restart_application = [this] { note("restart"); };
    auto installer = std::make_shared<const app_lib::service_installer::ServiceInstaller>(settings_, runtime_.blocking_pool());
    return app_lib::tray::TrayActions(runtime_.executor(), installer, std::move(host));
  }

  // Locks for itself, so it must not be called while `mutex_` is already held: a std::mutex cannot
  // be locked twice by one thread.
  void note(const std::string& what) {
    std::lock_guard lock(mutex_);
    journal_.push_back(what);
  }
  // Returns a copy made under the lock, which the test can compare while callbacks are still able
  // to append.
  std::vector<std::string> journal() {
    std::lock_guard lock(mutex_);
    return journal_;
  }

  // Meant for ids that start a background task; an id without one fails the first assertion. The
  // task is run to its end before returning, so the checks after it see the complete journal. An
  // assertion that fails here leaves this helper, not the calling test.
  void choose(app_lib::tray::TrayActions& tray, const std::string& id) {
    auto task = tray.handle_tray_menu_event(id);
    ASSERT_TRUE(task.has_value()) << id;
    auto ended = app_services_test::run_app_task(runtime_, task->wait());
    ASSERT_TRUE(ended.has_value());
  }

  // The order of the members matters: the paths derive from `temp_`, and `api_` is built on
  // `manager_`. `runtime_` stands last so that it is destroyed first, while the mutex and the
  // lists its work may touch still exist.
  corvane::testing::TempDir temp_{"app-tray"};
  fs::path unit_file_ = temp_.path() / "units" / "com.qzt.corvane.service";
  fs::path resources_ = temp_.path() / "resources";
  app_services_test::FakeSystemctl manager_{temp_.path() / "fake", unit_file_};
  app_services_test::FakeEngineApi api_{manager_};
  app_lib::service_installer::InstallerSettings settings_;
  // Guards `answers_`, `journal_` and `dialogs_`. The tests read `dialogs_` without it, after
  // `choose` has waited for the task.
  std::mutex mutex_;
  std::vector<bool> answers_;
  std::vector<std::string> journal_;
  std::vector<MessageDialog> dialogs_;
  corvane::runtime::Runtime runtime_;
};

TEST_F(TrayActionsFixture, DecliningAConfirmationChangesNothingAndShowsNothingMore) {
  for (const std::string id : {"install_service", "stop_service", "uninstall_service"}) {
    SCOPED_TRACE(id);
    auto tray = actions({false});
    // The three rounds share one journal, so each is measured by its growth: one entry, the
    // confirmation, and no event or outcome dialog after the no.
    const std::size_t before = journal().size();
    choose(tray, id);
    EXPECT_EQ(journal().size(), before + 1);  // the confirmation alone
  }
  EXPECT_TRUE(manager_.calls().empty());
  // One dialog per round, in the order of the ids above, which is what the indexes below rely on.
  ASSERT_EQ(dialogs_.size(), 3u);
  EXPECT_EQ(dialogs_[0].kind, DialogKind::info);     // install
  EXPECT_EQ(dialogs_[1].kind, DialogKind::warning);  // stop
  EXPECT_EQ(dialogs_[2].kind, DialogKind::warning);  // uninstall
  for (const MessageDialog& d : dialogs_) EXPECT_EQ(d.buttons, DialogButtons::yes_no);
}

TEST_F(TrayActionsFixture, InstallStopsTheEmbeddedEngineBeforeTheRestart) {
  // The first yes confirms the installation, the second answers the completion dialog, after which
  // the engine is stopped and the application restarted.
  auto tray = actions({true, true});
  choose(tray, "install_service");
  EXPECT_EQ(journal(), (std::vector<std::string>{"dialog Install Service", "event service:checking", "event service:installing",
                                                 "event service:ready", "dialog Installation Complete",
                                                 "stop embedded engine", "restart"}));
  EXPECT_TRUE(fs::exists(unit_file_));
}

TEST_F(TrayActionsFixture, FailedInstallShowsItsErrorAndDoesNotRestart) {
  // Makes the enable step fail with this error text, which has to reach the user's dialog.
  manager_.fail("enable", "Failed to enable unit: read-only file system\n");
  // One answer is enough although two dialogs appear: the script runs out after the confirmation
  // and the error dialog gets the default yes.
  auto tray = actions({true});
  choose(tray, "install_service");
  ASSERT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(dialogs_[1], (MessageDialog{DialogKind::error, "Installation Failed",
                                        "Failed to install service: Failed to install service: Failed to enable unit: "
                                        "read-only file system\n\nPlease check the logs for more details."}));
  for (const std::string& entry : journal()) EXPECT_NE(entry, "restart");
}

TEST_F(TrayActionsFixture, UninstallRefusedByTheManagerCarriesThePrefixTwice) {
  app_services_test::write_whole_file(unit_file_, "[Service]\n");
  // Both steps fail, yet the dialog below quotes the text of disable alone: a failed stop does not
  // end the uninstall, a failed disable does. The line break at the end of the manager's text is
  // trimmed.
  manager_.fail("stop", "not running\n");
  manager_.fail("disable", "Access denied\n");
  auto tray = actions({true});
  choose(tray, "uninstall_service");
  ASSERT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(dialogs_[1], (MessageDialog{DialogKind::error, "Uninstall Failed",
                                        "Failed to uninstall service: Failed to uninstall service: Access denied"}));
}

TEST_F(TrayActionsFixture, UninstallAfterAFailedStopStillRemovesTheUnit) {
  app_services_test::write_whole_file(unit_file_, "[Service]\n");
  // Only stop fails here, as it can for a unit that is not running, and the result is still a
  // removed unit file and a success dialog.
  manager_.fail("stop", "Unit not loaded\n");
  auto tray = actions({true});
  choose(tray, "uninstall_service");
  EXPECT_FALSE(fs::exists(unit_file_));
  EXPECT_EQ(dialogs_.back(), (MessageDialog{DialogKind::info, "Success", "Corvane service uninstalled successfully!"}));
}

TEST_F(TrayActionsFixture, StartAsksNothingFirstAndReportsTheOutcome) {
  app_services_test::write_whole_file(unit_file_, "[Service]\n");
  // The empty script would answer yes to a confirmation, so it is the count of one dialog that
  // proves none was asked.
  auto tray = actions({});
  choose(tray, "start_service");
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0], (MessageDialog{DialogKind::info, "Success", "Corvane service started successfully!"}));
  // The failure can be set after the tray was built, because the tray talks to the same fake
  // manager on each choice.
  manager_.fail("start", "Job failed\n");
  choose(tray, "start_service");
  EXPECT_EQ(dialogs_.back(), (MessageDialog{DialogKind::error, "Start Failed", "Failed to start service: Failed to start service: Job failed"}));
}

TEST_F(TrayActionsFixture, WindowAndUpdateItemsActAtOnceAndOtherIdsDoNothing) {
  auto tray = actions({});
  // No task comes back for any of these. The first two call the host directly; the others, among
  // them a known id in different case and an empty one, leave no journal entry.
  for (const std::string id : {"show_window", "check_updates", "mode_indicator", "quit", "Show_Window", ""}) {
    EXPECT_FALSE(tray.handle_tray_menu_event(id).has_value()) << id;
  }
  tray.handle_tray_icon_event({app_lib::tray::TrayIconEventType::click, app_lib::tray::MouseButton::left,
                               app_lib::tray::ButtonState::down});
  tray.handle_tray_icon_event({app_lib::tray::TrayIconEventType::click, app_lib::tray::MouseButton::left,
                               app_lib::tray::ButtonState::up});
  // The first two entries come from the menu ids, the third from the button release. The press
  // before it added nothing.
  EXPECT_EQ(journal(), (std::vector<std::string>{"show window", "check for updates", "show window"}));
  EXPECT_TRUE(manager_.calls().empty());
}

}  // namespace
