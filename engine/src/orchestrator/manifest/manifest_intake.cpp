// Every manifest the engine puts in force comes through set_manifest: the pipeline, the
// reconciler's replacement and the history append, one intake at a time.

#include <utility>

#include "log/log.hpp"
#include "orchestrator/core/engine_version.hpp"
#include "orchestrator/core/orchestrator.hpp"
#include "orchestrator/core/log_targets.hpp"
#include "network/lan_ip.hpp"
#include "base/utf8.hpp"

namespace corvane::orchestrator::core {

namespace {

std::string lan_ip_or_fallback(const network::NetworkSource& network) {
  if (std::optional<std::string> address = network::get_lan_ip(network)) return std::move(*address);
  log::warn(manifest_log_target, "Failed to detect LAN IP, using 127.0.0.1 as fallback");
  return "127.0.0.1";
}

std::string home_dir_or_fallback(const config::Environment& environment) {
  std::optional<std::filesystem::path> home = config::home_dir(environment);
  // The path becomes text in the rendered manifest, so a home directory that is not valid UTF-8 is
  // treated like a missing one.
  if (home && base::is_valid_utf8(home->native())) return home->native();
  log::warn(manifest_log_target, "Failed to detect home directory, using /tmp as fallback");
  return "/tmp";
}

}  // namespace

// Built anew for every intake, so the address, the home directory and the stored overrides are
// those of that moment, not of the engine's start.
pipeline::ManifestPipeline Orchestrator::create_pipeline() const {
  pipeline::ManifestPipeline pipeline;
  pipeline.host_vars.platform = platform_.os;
  pipeline.host_vars.arch = platform_.arch;
  pipeline.host_vars.lan_ip = lan_ip_or_fallback(state_->network);
  pipeline.host_vars.home_dir = home_dir_or_fallback(state_->environment);
  pipeline.host_vars.transient_secret = transient_secret_;
  pipeline.orchestrator_vars.version = std::string(engine_version);
  pipeline.orchestrator_vars.data_dir = config_.data_dir;
  pipeline.orchestrator_vars.cache_dir = config_.cache_dir;
  pipeline.platform = platform_;
  // An unreadable record only means the manifest is processed without overrides.
  if (auto overrides = store().get_service_overrides(); overrides) pipeline.overrides = std::move(*overrides);
  return pipeline;
}

boost::asio::awaitable<Result<manifest::Manifest>> Orchestrator::set_manifest(manifest::Manifest manifest) const {
  // The guard lives until apply_manifest has finished, suspensions included. Without it two
  // intakes could interleave, leaving the reconciler with one manifest and the history with the
  // other as its newest.
  runtime::AsyncMutex::Guard intake = co_await state_->intake_lock.lock();
  co_return co_await apply_manifest(std::move(manifest));
}

// Takes no intake lock itself, so the caller must hold it.
boost::asio::awaitable<Result<manifest::Manifest>> Orchestrator::apply_manifest(manifest::Manifest manifest) const {
  pipeline::ManifestPipeline pipeline = create_pipeline();
  // Copied from the pipeline instead of detected again: the host's address could change in
  // between, and the recorded one must be the one used for rendering.
  std::string rendered_with = pipeline.host_vars.lan_ip;
  Result<pipeline::ProcessedManifests> forms = pipeline.process(manifest);
  // Up to here nothing shared has changed, so a manifest that fails the pipeline leaves the
  // reconciler, the recorded address and the history as they were.
  if (!forms) co_return fail(std::move(forms.error()));

  co_await reconciler().set_manifest(std::move(forms->processed));
  {
    // The address monitor compares with the address the manifest in force was rendered with, so its
    // first look after a start is no change.
    runtime::AsyncMutex::Guard guard = co_await state_->last_lan_ip.lock.lock();
    state_->last_lan_ip.value = std::move(rendered_with);
  }
  // The resolved form is stored, without overrides or rendered values, so applying it again later
  // picks up the current ones. An error here does not mean that the earlier manifest is still in
  // force: the reconciler already has the new one.
  if (auto appended = store().append_manifest(forms->resolved); !appended) co_return fail(std::move(appended.error()));
  co_return std::move(forms->resolved);
}

boost::asio::awaitable<Result<manifest::Manifest>> Orchestrator::set_manifest_from_url(std::string url) const {
  // Loading happens before the intake lock is taken, so a slow server does not hold up other
  // intakes. Of two concurrent loads, the one that finishes first is normally applied first.
  Result<manifest::Manifest> loaded = co_await manifest::Manifest::from_url_with_timeout(
      std::move(url), state_->manifest_url_timeout, state_->http_client);
  if (!loaded) co_return fail(std::move(loaded.error()));
  co_return co_await set_manifest(std::move(*loaded));
}

boost::asio::awaitable<Result<manifest::Manifest>> Orchestrator::set_manifest_from_file(std::string path) const {
  Result<manifest::Manifest> loaded = co_await manifest::Manifest::from_file(std::move(path), state_->blocking_pool);
  if (!loaded) co_return fail(std::move(loaded.error()));
  co_return co_await set_manifest(std::move(*loaded));
}

Result<std::vector<manifest::Manifest>> Orchestrator::list_manifests() const {
  Result<std::vector<manifest::Manifest>> listed = store().list_manifests();
  if (!listed) return listed;
  // Entries without an applied time are left out of the list, though they stay in the store.
  std::erase_if(*listed, [](const manifest::Manifest& entry) { return !entry.applied_at; });
  return listed;
}

}  // namespace corvane::orchestrator::core
