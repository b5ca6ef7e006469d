/*
 * Runs one update check as a chain of coroutine steps: ask the feed, offer the update, download
 * and install it, then start the new application. A step that fails or is declined ends the chain,
 * and the steps after it do not run. Feed check, installation, dialogs and the host's release hook
 * block, so they go to the host's pool while the coroutine is suspended. Jobs for that pool share
 * ownership of the updater instead of referring to the coroutine's locals.
 */
#include "updater/check_for_updates.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "log/log.hpp"
#include "updater/ask_dialog.hpp"
#include "updater/download_progress.hpp"
#include "runtime/run_blocking.hpp"

namespace app_lib::updater {

namespace {

constexpr std::string_view kLogTarget = "app_lib::updater";

// g++ 12 destroys temporaries built inside a co_await expression twice: callers name the dialog first.
boost::asio::awaitable<bool> ask_user(const UpdateCheckHost& host, const MessageDialog& dialog) {
  co_return co_await ask_dialog(*host.pool, host.show_dialog, dialog);
}

void print_to(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  // Flushed at once, because a stream that goes to a pipe or file is otherwise held back in its
  // buffer.
  std::fflush(stream);
}

using Print = std::function<void(std::string_view)>;
using corvane::runtime::run_blocking;

// What the feed offers, if anything newer; a failed or empty check is told to the user when asked.
boost::asio::awaitable<std::optional<UpdateOffer>> offered_update(const UpdateCheckHost& host, bool interactive,
                                                                  const std::shared_ptr<Updater>& updater,
                                                                  const Print& out, const Print& err) {
  // Capturing the shared pointer by value keeps the updater alive for as long as the job exists.
  auto check = [updater] { return updater->check(); };
  auto checked = co_await run_blocking(*host.pool, std::move(check));
  if (!checked) {
    err(fmt::format("Failed to check for updates: {}\n", checked.error()));
    if (interactive) {
      const MessageDialog check_failed{DialogKind::error, "Update Check Error", "Failed to check for updates: " + checked.error()};
      co_await ask_user(host, check_failed);
    }
    co_return std::nullopt;
  }
  // The result has two layers: the outer one holds the error of a failed check, the inner one is
  // empty when the feed has nothing newer. Past this test both are filled, hence the double
  // dereference at the end.
  if (!*checked) {
    out("No updates available\n");
    if (interactive) {
      const MessageDialog up_to_date{DialogKind::info, "No Updates Available",
                    "You're running the latest version (v" + host.app_version + ")."};
      co_await ask_user(host, up_to_date);
    }
    co_return std::nullopt;
  }
  co_return **checked;
}

// Downloads and installs the offer, reporting its progress; false (the user told) when it failed.
boost::asio::awaitable<bool> install_update(const UpdateCheckHost& host, const std::shared_ptr<Updater>& updater,
                                            const UpdateOffer& offer, const Print& out, const Print& err) {
  // Shared because a std::function must be copyable and DownloadProgress, which holds mutexes, is
  // not. Each copy of the callback therefore advances the same counters.
  auto progress = std::make_shared<DownloadProgress>();
  ChunkCallback on_chunk = [progress, out, emit = host.emit](std::size_t length, std::optional<std::uint64_t> total) {
    auto report = progress->on_chunk(length, total);
    // No report means that this chunk did not reach the next step, so nothing is printed or sent.
    if (!report) return;
    out(report->line);
    // Without a known total there is a line to print but no payload, and the host may have set no
    // emit at all.
    if (report->event_payload && emit) {
      try {
        (void)emit("update-download-progress", *report->event_payload);
      } catch (...) {
        // A failed send is ignored.
      }
    }
  };
  std::function<void()> on_finished = [out] { out("Update download completed, installing...\n"); };
  auto install = [updater, offer, on_chunk, on_finished] { return updater->download_and_install(offer, on_chunk, on_finished); };
  auto installed = co_await run_blocking(*host.pool, std::move(install));
  if (!installed) {
    // Shown even when the check was started silently: by now the user has accepted the offer and
    // is waiting for a result.
    err(fmt::format("Failed to download and install update: {}\n", installed.error()));
    const MessageDialog install_failed{DialogKind::error, "Update Error", "Failed to install update: " + installed.error()};
    co_await ask_user(host, install_failed);
    co_return false;
  }
  co_return true;
}

// Tells the user, lets the host let go of what it holds, and starts the updated application.
boost::asio::awaitable<void> restart_updated(const UpdateCheckHost& host, const Updater& updater, const Print& out) {
  out("Update installed successfully, preparing to restart...\n");
  const MessageDialog installed_dialog{DialogKind::info, "Update Complete",
                "Update downloaded and installed successfully. The application will restart to apply the update."};
  // The answer is dropped. The dialog only holds the restart back until the user has read it, and
  // the restart goes ahead even if it cannot be shown.
  co_await ask_user(host, installed_dialog);
  out("Restarting application...\n");
  if (host.before_restart) {
    // Copied first, since the host is const here and the job is moved into the pool. It is awaited
    // to its end before restart(), so that the new process does not start while the old one still
    // holds its resources.
    auto release = host.before_restart;
    co_await run_blocking(*host.pool, std::move(release));
  }
  auto restarted = updater.restart();
  // When the new process cannot be started, exit_application is not called and this process stays
  // up.
  if (!restarted) {
    corvane::log::error(kLogTarget, "Failed to restart the updated application", {{"error", restarted.error()}});
    co_return;
  }
  if (host.exit_application) host.exit_application(std::move(*restarted));
}

}  // namespace

tl::expected<Updater, std::string> updater_from_build() {
  auto settings = updater_settings_from_build();
  if (!settings) return tl::unexpected<std::string>("this build has no update feed or key");
  return Updater::create(std::move(*settings));
}

// The host is taken by value so that it lives in this coroutine's frame. The helpers receive
// references to it and to the locals below, which stay valid across suspensions because each
// helper is awaited here before the frame ends.
boost::asio::awaitable<void> check_for_updates(UpdateCheckHost host, bool interactive) {
  const Print out = host.print_out ? host.print_out : [](std::string_view text) { print_to(stdout, text); };
  const Print err = host.print_error ? host.print_error : [](std::string_view text) { print_to(stderr, text); };

  if (!host.updates_configured) {
    if (interactive) {
      const MessageDialog not_configured{DialogKind::info, "Updates Not Configured",
                                         "Updates are not configured in this build."};
      co_await ask_user(host, not_configured);
    }
    co_return;
  }
  if (!host.obtain_updater) co_return;
  auto obtained = host.obtain_updater();
  if (!obtained) co_return;
  auto updater = std::make_shared<Updater>(std::move(*obtained));

  const std::optional<UpdateOffer> offer = co_await offered_update(host, interactive, updater, out, err);
  if (!offer) co_return;
  out(fmt::format("Update available: {} -> {}\n", offer->current_version, offer->version));
  const MessageDialog offer_dialog{DialogKind::info, "Update Available",
                                   "Update v" + offer->version + " is available. Would you like to install it now?",
                                   DialogButtons::yes_no};
  // ask_dialog also answers false when there is no show_dialog or when it throws, so an offer that
  // could not be shown counts as declined and nothing is installed.
  const bool accepted = co_await ask_user(host, offer_dialog);
  if (!accepted) {
    out("User declined update\n");
    co_return;
  }
  out("User confirmed update, downloading and installing...\n");
  // A failure has already been printed and shown by install_update.
  if (!co_await install_update(host, updater, *offer, out, err)) co_return;
  co_await restart_updated(host, *updater, out);
}

}  // namespace app_lib::updater
