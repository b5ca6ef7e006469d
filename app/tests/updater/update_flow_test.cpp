/*
 * Runs the whole update check against a loopback HTTP server and a stub application made of shell
 * scripts. UpdaterWorld owns the install folder, server, signing key and settings; a test arranges
 * the feed and package, calls `run_check`, and inspects the FlowRecord that the host callbacks
 * filled. Accepted updates must replace the folder and start the new script, which proves that it
 * ran by writing a marker file. Refused, declined or needless updates must leave the folder
 * exactly as it was, which is checked by comparing snapshots. Settings may be changed until
 * `run_check`, because the updater is created during the check.
 */
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service_installer/manager_command.hpp"
#include "service_installer/run_task.hpp"
#include "support/archive_builder.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "updater/check_for_updates.hpp"
#include "updater/scripted_answers.hpp"
#include "updater/test_signer.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using app_lib::updater::DialogButtons;
using app_lib::updater::DialogKind;
using app_lib::updater::MessageDialog;
using app_lib::updater::Updater;
using app_lib::updater::UpdaterSettings;
using app_services_test::TestSigningKey;
using corvane::test_support::ArchiveBuilder;
using corvane::testing::ScriptedResponse;

// The address the template in UpdaterWorld expands to, with linux as target and amd64 as
// architecture.
const std::string kFeedPath = "/corvaneapp/desktop/linux_amd64/latest.json";
const std::string kPackagePath = "/packages/corvane-app_1.2.0_amd64.tar.gz";
// The new application writes its arguments to the file named by the first one. Started with the
// marker path, it leaves "v2 " and that path in the marker.
const std::string kNewApp = "#!/bin/sh\necho \"v2 $*\" > \"$1\"\n";

// Escapes quotes, backslashes and line breaks, which is enough for the texts used here. The line
// breaks matter because a minisign signature is a text of several lines.
std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every entry under `root` with its kind, permissions and bytes.
std::map<std::string, std::string> folder_snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Looks at the entry itself and not at what a symbolic link points to, so replacing a file by
    // a link changes the snapshot.
    const auto status = fs::symlink_status(entry.path());
    std::string value = std::to_string(static_cast<int>(status.type())) + ":" +
                        std::to_string(static_cast<int>(status.permissions())) + ":";
    // Folders and links have no bytes added; they are compared by path, kind and permissions.
    if (fs::is_regular_file(status)) value += file_bytes(entry.path());
    entries[fs::relative(entry.path(), root).string()] = value;
  }
  return entries;
}

// What one check did, as seen by its host: printed lines, dialogs and events each in their order,
// and the process started for the restart, if there was one.
struct FlowRecord {
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::vector<MessageDialog> dialogs;
  std::vector<std::string> events;
  std::optional<corvane::process::SpawnedProcess> restarted;
  bool released = false;
  // The host let go of what the new process needs before that process was started.
  bool released_before_restart = false;
};

// One stub application with its feed server and signing key.
struct UpdaterWorld {
  // Sets up version 1.1.1 as installed. `old.txt` is there so that a later test can tell a
  // replaced folder from one that was merely written over.
  UpdaterWorld() {
    fs::create_directories(install_dir_ / "resources");
    write(install_dir_ / "corvane-app", "#!/bin/sh\necho v1\n");
    fs::permissions(install_dir_ / "corvane-app", fs::perms::owner_all);
    write(install_dir_ / "resources" / "old.txt", "old");
    // The placeholders stay in the setting for the updater to fill in; the result has to match
    // `kFeedPath`, where the server answers.
    settings_.feed_url_template = server_.url("/corvaneapp/desktop/{{target}}_{{arch}}/latest.json");
    settings_.public_key = key_.public_key_setting();
    settings_.current_version = "1.1.1";
    settings_.install_dir = install_dir_;
    settings_.executable_name = "corvane-app";
    // Passed to the restarted application, so the marker path becomes the first argument of the
    // new script.
    settings_.restart_arguments = {marker_.string()};
    settings_.min_free_bytes = 0;
    // Built once per world, so the bytes that are signed and the bytes that are served are the
    // same unless a test changes them.
    package_ = ArchiveBuilder().file("corvane-app", kNewApp, 0755).directory("resources").file("resources/new.txt", "new").tar_gz();
  }

  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  // Announces `version` with the package address on this server. The signature is passed through
  // unchecked, so a test may give any text.
  void serve_feed(const std::string& version, const std::string& signature) {
    server_.on(kFeedPath, {200, {{"Content-Type", "application/json"}},
                           "{\"version\":" + json_text(version) + ",\"url\":" + json_text(server_.url(kPackagePath)) +
                               ",\"signature\":" + json_text(signature) + "}"});
  }
  // Serving is separate from the feed, so a test can sign one set of bytes and serve another, or
  // serve none.
  void serve_package(const std::string& bytes) { server_.on(kPackagePath, {200, {}, bytes}); }

  // Runs one check to its end and returns what its host saw. The callbacks refer to the local
  // record, mutex and answers, so the check has to be finished before this function returns.
  FlowRecord run_check(bool interactive, std::vector<bool> answers) {
    FlowRecord record;
    std::mutex mutex;
    app_lib::updater::UpdateCheckHost host;
    host.pool = &runtime_.blocking_pool();
    host.updates_configured = updates_configured_;
    // Builds the updater from the settings as they are at this moment; a change to `settings_`
    // made after construction takes effect here.
    host.obtain_updater = [this] { return Updater::create(settings_); };
    host.show_dialog = [&](const MessageDialog& dialog) {
      std::lock_guard lock(mutex);
      record.dialogs.push_back(dialog);
      return app_services_test::next_answer(answers);
    };
    host.emit = [&](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex);
      record.events.push_back(name + " " + payload);
      return true;
    };
    host.print_out = [&](std::string_view line) {
      std::lock_guard lock(mutex);
      record.out.emplace_back(line);
    };
    host.print_error = [&](std::string_view line) {
      std::lock_guard lock(mutex);
      record.err.emplace_back(line);
    };
    // The same version as `settings_.current_version`; the dialogs and the comparison with the
    // feed would otherwise speak of different versions.
    host.app_version = "1.1.1";
    host.before_restart = [&] {
      std::lock_guard lock(mutex);
      record.released = true;
    };
    host.exit_application = [&](corvane::process::SpawnedProcess process) {
      std::lock_guard lock(mutex);
      // Copies the flag at the moment the new process is handed over. `released` alone would also
      // be true if the host had let go only afterwards.
      record.released_before_restart = record.released;
      record.restarted = std::move(process);
    };
    app_services_test::run_app_task(runtime_, app_lib::updater::check_for_updates(host, interactive));
    return record;
  }

  // Only the application folder lies beside it: no work folder is left behind.
  std::vector<std::string> beside_the_app() const {
    // Lists the parent of the install folder, where a leftover work folder or backup would appear
    // next to "Corvane App".
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install_dir_.parent_path())) names.push_back(entry.path().filename());
    return names;
  }

  // Paths come first because later members derive from them. `runtime_` is declared last and thus
  // destroyed first, before the server, key and settings its work may use.
  corvane::testing::TempDir temp_{"app-updater"};
  fs::path install_dir_ = temp_.path() / "apps" / "Corvane App";
  fs::path marker_ = temp_.path() / "restarted.txt";
  corvane::testing::HttpTestServer server_;
  TestSigningKey key_;
  UpdaterSettings settings_;
  bool updates_configured_ = true;
  std::string package_;
  corvane::runtime::Runtime runtime_;
};

// Gives one world to each TEST_F. The table tests create an UpdaterWorld per case instead, so that
// no case sees the changes of the one before.
class UpdaterLoopbackFixture : public ::testing::Test, public UpdaterWorld {};

// The number of progress lines depends on how the download is split into chunks, so they are taken
// out before the fixed lines are compared.
std::vector<std::string> without_progress(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (line.rfind("Download progress: ", 0) != 0) kept.push_back(line);
  }
  return kept;
}

// Waits on the process's descriptor for its exit, so the marker is complete when it is read. The
// wait also reaps the process, so this can be called once per record.
void expect_restarted_into_new_version(FlowRecord& record, const fs::path& marker) {
  ASSERT_TRUE(record.restarted.has_value());
  siginfo_t info{};
  ASSERT_EQ(::waitid(static_cast<idtype_t>(P_PIDFD), record.restarted->pidfd.get(), &info, WEXITED), 0);
  EXPECT_EQ(info.si_status, 0);
  EXPECT_EQ(file_bytes(marker), "v2 " + marker.string() + "\n");
}

// A key pair made by minisign itself in `keys`.
void generate_minisign_keys(const std::string& minisign, const fs::path& keys) {
  fs::create_directories(keys);
  // -W makes a secret key without a password; otherwise minisign would ask for one and the test
  // would wait for input.
  auto generated = app_lib::service_installer::run_manager_command(
      {minisign, "-G", "-W", "-p", (keys / "key.pub").string(), "-s", (keys / "key.sec").string()},
      corvane::testing::patience);
  ASSERT_TRUE(generated && generated->succeeded()) << (generated ? generated->failure_text() : generated.error());
}

// minisign's signature of keys/package.tar.gz, in its default (prehashed) or legacy form.
std::string minisign_signature(const std::string& minisign, const fs::path& keys, bool legacy) {
  // Expects package.tar.gz to be in `keys` already, since minisign reads the file itself.
  std::vector<std::string> sign = {minisign, "-S",
                                   "-s",     (keys / "key.sec").string(),
                                   "-m",     (keys / "package.tar.gz").string(),
                                   "-t",     "corvane 1.2.0",
                                   "-x",     (keys / "package.minisig").string()};
  // Goes in right behind -S and ahead of the option pairs, so no option is separated from its
  // value.
  if (legacy) sign.insert(sign.begin() + 2, "-l");
  // Removes the signature of an earlier round. If signing fails, the result is then empty and not
  // the old signature in the other form.
  fs::remove(keys / "package.minisig");
  auto signed_package = app_lib::service_installer::run_manager_command(sign, corvane::testing::patience);
  EXPECT_TRUE(signed_package && signed_package->succeeded()) << (signed_package ? signed_package->failure_text() : "");
  return file_bytes(keys / "package.minisig");
}

// What an accepted, successful update of 1.1.1 to 1.2.0 says, installs and starts.
void expect_updated_and_restarted(FlowRecord& record, const UpdaterWorld& world) {
  // The whole silent-start sequence in order; an extra or missing line fails, apart from the
  // progress lines filtered out.
  EXPECT_EQ(without_progress(record.out),
            (std::vector<std::string>{
                "Update available: 1.1.1 -> 1.2.0\n", "User confirmed update, downloading and installing...\n",
                "Update download completed, installing...\n",
                "Update installed successfully, preparing to restart...\n", "Restarting application...\n"}));
  EXPECT_TRUE(record.err.empty());
  // The offer and the completion message. No third dialog may appear on the way to the restart.
  ASSERT_EQ(record.dialogs.size(), 2u);
  EXPECT_EQ(record.dialogs[0],
            (MessageDialog{DialogKind::info, "Update Available",
                           "Update v1.2.0 is available. Would you like to install it now?", DialogButtons::yes_no}));
  EXPECT_EQ(record.dialogs[1].title, "Update Complete");
  ASSERT_FALSE(record.events.empty());
  // However the download was split, its last event must give the full package size as both
  // downloaded and total.
  EXPECT_EQ(record.events.back(), "update-download-progress {\"downloaded\":" + std::to_string(world.package_.size()) +
                                      ",\"percentage\":100,\"total\":" + std::to_string(world.package_.size()) + "}");
  EXPECT_EQ(file_bytes(world.install_dir_ / "corvane-app"), kNewApp);
  EXPECT_EQ(file_bytes(world.install_dir_ / "resources" / "new.txt"), "new");
  // A file that the package lacks must be gone, which shows that the folder was replaced and not
  // merged.
  EXPECT_FALSE(fs::exists(world.install_dir_ / "resources" / "old.txt"));
  EXPECT_EQ(world.beside_the_app(), std::vector<std::string>{"Corvane App"});
  EXPECT_TRUE(record.released_before_restart);
  // Comes last because it waits for the started process and uses up its exit status.
  expect_restarted_into_new_version(record, world.marker_);
}

// Keys and signatures from Debian's minisign, in its default (prehashed) and legacy forms.
TEST_F(UpdaterLoopbackFixture, MinisignSignedPackageIsInstalledAndTheNewExecutableStarted) {
  const std::string minisign = CORVANE_MINISIGN;
  // The path is fixed at build time and empty where the tool was not found; the test signer's
  // tests still run then.
  if (minisign.empty()) GTEST_SKIP() << "minisign is not installed (scripts/bootstrap installs it)";
  const fs::path keys = temp_.path() / "keys";
  ASSERT_NO_FATAL_FAILURE(generate_minisign_keys(minisign, keys));
  // The setting is the base64 of the whole key file, comment line included, the same form as
  // `public_key_setting` gives.
  settings_.public_key = app_services_test::base64_of(file_bytes(keys / "key.pub"));
  write(keys / "package.tar.gz", package_);

  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    serve_feed("1.2.0", minisign_signature(minisign, keys, legacy));
    serve_package(package_);
    // Without this, the marker of the first round could pass for proof that the second round
    // started its application.
    fs::remove(marker_);

    // A silent check still asks before installing: the first yes accepts the offer, the second
    // answers the completion dialog.
    FlowRecord record = run_check(false, {true, true});
    expect_updated_and_restarted(record, *this);

    // The next round starts from the old application again.
    fs::remove_all(install_dir_);
    fs::create_directories(install_dir_);
    write(install_dir_ / "corvane-app", "#!/bin/sh\necho v1\n");
  }
}

TEST_F(UpdaterLoopbackFixture, LegacyEdSignatureFromTheTestSignerInstalls) {
  serve_package(package_);
  // Uses the updater directly, without feed, dialogs or restart, so this covers download,
  // verification and installation alone.
  auto updater = Updater::create(settings_);
  ASSERT_TRUE(updater.has_value()) << updater.error();
  // The offer is written by hand in place of one read from the feed; `true` selects the legacy
  // form, which signs the package bytes unhashed.
  app_lib::updater::UpdateOffer offer{"1.1.1", "1.2.0", server_.url(kPackagePath), key_.sign(package_, true)};
  auto installed = updater->download_and_install(offer, nullptr, nullptr);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(file_bytes(install_dir_ / "corvane-app"), kNewApp);
  EXPECT_EQ(beside_the_app(), std::vector<std::string>{"Corvane App"});
}

// `arrange` prepares a fresh world, and `reason` is a part of the error text. Matching the reason
// shows that the package was refused for the intended fault and not for some other one.
struct RefusalCase {
  std::string name;
  std::function<void(UpdaterWorld&)> arrange;
  std::string reason;
};

// Packages and signatures the updater must refuse, with a word of the reason it gives.
std::vector<RefusalCase> refusal_cases() {
  return {
      {"signed with another key",
       [](UpdaterWorld& f) {
         // A new key has its own random id, so the mismatch is found by comparing ids.
         f.serve_feed("1.2.0", TestSigningKey().sign(f.package_, false));
         f.serve_package(f.package_);
       },
       "signed with a different key"},
      {"another key claiming this key's id",
       [](UpdaterWorld& f) {
         // With the configured key's id the comparison of ids passes, and the refusal has to come
         // from the signature itself.
         f.serve_feed("1.2.0", TestSigningKey(f.key_.key_id()).sign(f.package_, false));
         f.serve_package(f.package_);
       },
       "signature does not verify"},
      {"edited trusted comment",
       [](UpdaterWorld& f) {
         auto parts = f.key_.sign_parts(f.package_, false, "timestamp:1 file:corvane");
         // Changed after signing. The signature over the package still holds; the global
         // signature, which covers the comment, no longer does.
         parts.trusted_comment = "timestamp:1 file:corvane trusted";
         f.serve_feed("1.2.0", f.key_.file_text(parts));
         f.serve_package(f.package_);
       },
       "trusted comment does not verify"},
      {"tampered package bytes",
       [](UpdaterWorld& f) {
         f.serve_feed("1.2.0", f.key_.sign(f.package_, false));
         std::string tampered = f.package_;
         // Flips one bit in the middle and keeps the length, so a size check could not notice it.
         tampered[tampered.size() / 2] ^= 0x01;
         f.serve_package(tampered);
       },
       "signature does not verify"},
      {"tampered package bytes, legacy signature",
       [](UpdaterWorld& f) {
         f.serve_feed("1.2.0", f.key_.sign(f.package_, true));
         f.serve_package(f.package_ + "x");
       },
       "signature does not verify"},
      {"malformed signature text",
       [](UpdaterWorld& f) {
         f.serve_feed("1.2.0", "not a signature");
         f.serve_package(f.package_);
       },
       "not a minisign signature file"},
      {"truncated package",
       [](UpdaterWorld& f) {
         f.serve_feed("1.2.0", f.key_.sign(f.package_, false));
         ScriptedResponse cut{200, {}, f.package_};
         // Sends the first half and closes the connection. The feed and signature are good, so the
         // short body is the sole fault.
         cut.body_cut_after = f.package_.size() / 2;
         cut.after_cut = ScriptedResponse::AfterCut::close;
         f.server_.on(kPackagePath, cut);
       },
       "ended before its announced length"},
      {"oversized package",
       [](UpdaterWorld& f) {
         // Takes effect because the updater is created later, in `run_check`. The package is
         // larger than 64 bytes.
         f.settings_.max_package_bytes = 64;
         f.serve_feed("1.2.0", f.key_.sign(f.package_, false));
         f.serve_package(f.package_);
       },
       "more than the limit of 64"},
      {"package without the application's executable",
       [](UpdaterWorld& f) {
         // Correctly signed, so verification passes and the refusal comes from the content of the
         // archive.
         const std::string other = ArchiveBuilder().file("something-else", "x").tar_gz();
         f.serve_feed("1.2.0", f.key_.sign(other, false));
         f.serve_package(other);
       },
       "the package holds no corvane-app"},
      {"signed bytes that are no archive",
       [](UpdaterWorld& f) {
         // The signature matches these bytes too, so the failure is reached at unpacking, after
         // verification has succeeded.
         const std::string garbage(4096, 'g');
         f.serve_feed("1.2.0", f.key_.sign(garbage, false));
         f.serve_package(garbage);
       },
       "Failed to extract tar.gz"},
      {"package missing on the server", [](UpdaterWorld& f) { f.serve_feed("1.2.0", f.key_.sign(f.package_, false)); },
       "404"},
  };
}

TEST(UpdaterRefusalTest, AnyPackageOrSignatureFaultEndsInUpdateErrorWithTheAppFolderByteIdentical) {
  for (const RefusalCase& c : refusal_cases()) {
    SCOPED_TRACE(c.name);
    UpdaterWorld f;
    c.arrange(f);
    // Taken after `arrange`, so that only what the check itself does can make a difference.
    const auto before = folder_snapshot(f.install_dir_);
    // The single yes accepts the offer, and the error dialog gets the default answer once the
    // script is empty.
    FlowRecord record = f.run_check(false, {true});
    ASSERT_EQ(record.err.size(), 1u);
    const std::string prefix = "Failed to download and install update: ";
    EXPECT_EQ(record.err[0].rfind(prefix, 0), 0u) << record.err[0];
    EXPECT_NE(record.err[0].find(c.reason), std::string::npos) << record.err[0];
    // Cuts off the prefix and the closing line break. What is left is the bare reason, which the
    // dialog must repeat word for word behind its own prefix.
    const std::string error = record.err[0].substr(prefix.size(), record.err[0].size() - prefix.size() - 1);
    ASSERT_EQ(record.dialogs.size(), 2u);
    EXPECT_EQ(record.dialogs[1], (MessageDialog{DialogKind::error, "Update Error", "Failed to install update: " + error}));
    // Compares paths, kinds, permissions and bytes, so a half-finished or rolled-back installation
    // that alters one of them fails.
    EXPECT_EQ(folder_snapshot(f.install_dir_), before);
    EXPECT_EQ(f.beside_the_app(), std::vector<std::string>{"Corvane App"});
    EXPECT_FALSE(record.restarted.has_value());
  }
}

// Each case sets up a feed answer and states what is printed and shown. The signature "s" is no
// real one, which does not matter because none of these checks gets as far as a download.
TEST(UpdaterCheckOutcomeTest, OnlyTheInteractiveFormReportsNoUpdateAndFailedChecks) {
  struct Case {
    std::string name;
    std::function<void(UpdaterWorld&)> arrange;
    bool interactive;
    std::vector<std::string> out;
    std::string err_start;  // empty: no error line
    std::vector<MessageDialog> dialogs;
  };
  // Expected by the interactive cases that find nothing newer; the silent ones print the same line
  // but show no dialog.
  const MessageDialog latest{DialogKind::info, "No Updates Available", "You're running the latest version (v1.1.1)."};
  const std::vector<Case> cases = {
      {"same version, silent", [](UpdaterWorld& f) { f.serve_feed("1.1.1", "s"); }, false, {"No updates available\n"}, "", {}},
      {"same version, interactive", [](UpdaterWorld& f) { f.serve_feed("1.1.1", "s"); }, true,
       {"No updates available\n"}, "", {latest}},
      {"older version", [](UpdaterWorld& f) { f.serve_feed("1.0.9", "s"); }, true, {"No updates available\n"}, "", {latest}},
      {"pre-release of the running version", [](UpdaterWorld& f) { f.serve_feed("1.1.1-rc.1", "s"); }, false,
       {"No updates available\n"}, "", {}},
      {"feed answers 204", [](UpdaterWorld& f) { f.server_.on(kFeedPath, {204, {}, ""}); }, false,
       {"No updates available\n"}, "", {}},
      {"malformed version, silent", [](UpdaterWorld& f) { f.serve_feed("1.2", "s"); }, false, {},
       "Failed to check for updates: the update feed's version '1.2' is not a semantic version\n", {}},
      {"malformed version, interactive", [](UpdaterWorld& f) { f.serve_feed("v1.2.0", "s"); }, true, {},
       "Failed to check for updates: the update feed's version 'v1.2.0' is not a semantic version\n",
       {{DialogKind::error, "Update Check Error",
         "Failed to check for updates: the update feed's version 'v1.2.0' is not a semantic version"}}},
      {"no feed", [](UpdaterWorld&) {}, true, {}, "Failed to check for updates: ", {}},
      {"declined", [](UpdaterWorld& f) { f.serve_feed("1.2.0", "s"); }, false,
       {"Update available: 1.1.1 -> 1.2.0\n", "User declined update\n"}, "",
       {{DialogKind::info, "Update Available", "Update v1.2.0 is available. Would you like to install it now?",
         DialogButtons::yes_no}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterWorld f;
    c.arrange(f);
    const auto before = folder_snapshot(f.install_dir_);
    // The no declines the offer in the last case. In the other cases it merely answers a message,
    // or is not used at all.
    FlowRecord record = f.run_check(c.interactive, {false});
    EXPECT_EQ(record.out, c.out);
    if (c.err_start.empty()) {
      EXPECT_TRUE(record.err.empty());
    } else {
      ASSERT_EQ(record.err.size(), 1u);
      // Compares the beginning only, since the rest of the message for a missing feed is not fixed
      // by the table.
      EXPECT_EQ(record.err[0].substr(0, c.err_start.size()), c.err_start);
    }
    // The dialog text contains that same open-ended reason, so just the count and the title are
    // checked for this case.
    if (c.name == "no feed") {
      ASSERT_EQ(record.dialogs.size(), 1u);
      EXPECT_EQ(record.dialogs[0].title, "Update Check Error");
    } else {
      EXPECT_EQ(record.dialogs, c.dialogs);
    }
    EXPECT_TRUE(record.events.empty());
    EXPECT_EQ(folder_snapshot(f.install_dir_), before);
    // No case may fetch the package: an offer has to be accepted before the download begins.
    EXPECT_EQ(f.server_.request_count(kPackagePath), 0u);
  }
}

TEST_F(UpdaterLoopbackFixture, WithoutAnUpdaterNothingIsPrintedOrShown) {
  serve_feed("1.2.0", "s");
  // With an unreadable key no updater can be created. The check then ends quietly, even in the
  // interactive form and with an update waiting in the feed.
  settings_.public_key = "not a key";
  FlowRecord record = run_check(true, {});
  EXPECT_TRUE(record.out.empty());
  EXPECT_TRUE(record.err.empty());
  EXPECT_TRUE(record.dialogs.empty());
  // Shows that the check stopped before the network and did not just hide a result.
  EXPECT_EQ(server_.request_count(kFeedPath), 0u);
  // A build without feed and key has none either.
  EXPECT_FALSE(app_lib::updater::updater_from_build().has_value());
}

// A build that names no feed or key: the user who asked is told so; the silent check says nothing.
TEST_F(UpdaterLoopbackFixture, WithoutAFeedTheInteractiveCheckSaysUpdatesAreNotConfigured) {
  serve_feed("1.2.0", "s");
  // The settings and the feed remain usable, so the flag alone must be what stops both checks.
  updates_configured_ = false;
  FlowRecord asked = run_check(true, {});
  EXPECT_EQ(asked.dialogs, (std::vector<MessageDialog>{
                               {DialogKind::info, "Updates Not Configured", "Updates are not configured in this build."}}));
  EXPECT_TRUE(asked.out.empty());
  EXPECT_TRUE(asked.err.empty());
  FlowRecord silent = run_check(false, {});
  EXPECT_TRUE(silent.dialogs.empty());
  EXPECT_TRUE(silent.out.empty());
  EXPECT_TRUE(silent.err.empty());
  // Counts over both runs: neither the interactive nor the silent check asked the server.
  EXPECT_EQ(server_.request_count(kFeedPath), 0u);
}

}  // namespace
