// Restart, and the resets that are refused while the engine runs. Each reset holds the reset gate
// exclusively from its running test to its end, so no start can begin in between.

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/posix_io.hpp"
#include "orchestrator/config/private_folder.hpp"
#include "orchestrator/core/orchestrator.hpp"

namespace corvane::orchestrator::core {

namespace {

struct FolderMessages {
  const char* remove_failed;
  const char* create_failed;
};

Result<void> recreate_folder(const std::filesystem::path& folder, const FolderMessages& messages) {
  std::error_code code;
  if (std::filesystem::symlink_status(folder, code).type() != std::filesystem::file_type::not_found && !code) {
    std::filesystem::remove_all(folder, code);
    if (code)
      return fail(CorvaneError::state(fmt::format(fmt::runtime(messages.remove_failed), base::os_error_text(code))));
  }
  // The owner's alone, as the engine made it.
  code = orchestrator::config::make_private_folder(folder);
  if (code)
    return fail(CorvaneError::state(fmt::format(fmt::runtime(messages.create_failed), base::os_error_text(code))));
  return {};
}

}  // namespace

boost::asio::awaitable<Result<void>> Orchestrator::restart() const {
  if (Result<void> stopped = co_await stop(); !stopped) co_return fail(std::move(stopped.error()));
  co_return co_await start();
}

boost::asio::awaitable<Result<void>> Orchestrator::reset_database() const {
  runtime::AsyncRwLock::WriteGuard gate = co_await state_->reset_gate.write();
  if (co_await is_running()) co_return fail(CorvaneError::state("Cannot reset database while orchestrator is running"));
  co_return store().reset();
}

boost::asio::awaitable<Result<void>> Orchestrator::reset_cache() const {
  runtime::AsyncRwLock::WriteGuard gate = co_await state_->reset_gate.write();
  if (co_await is_running()) co_return fail(CorvaneError::state("Cannot reset cache while orchestrator is running"));
  co_return recreate_folder(config_.cache_dir,
                            {"Failed to remove cache directory: {}", "Failed to recreate cache directory: {}"});
}

boost::asio::awaitable<Result<void>> Orchestrator::reset_data() const {
  runtime::AsyncRwLock::WriteGuard gate = co_await state_->reset_gate.write();
  if (co_await is_running()) co_return fail(CorvaneError::state("Cannot reset data while orchestrator is running"));
  if (Result<void> recreated = recreate_folder(
          config_.data_dir, {"Failed to remove data directory: {}", "Failed to recreate data directory: {}"});
      !recreated) {
    co_return recreated;
  }

  // The engine must keep working on the emptied folder: the instance records need their folder,
  // the store a database file that exists, and the record cache must forget the deleted records.
  std::error_code code;
  std::filesystem::create_directories(config_.data_dir / "services", code);
  if (code) {
    co_return fail(
        CorvaneError::state(fmt::format("Failed to recreate data directory: {}", base::os_error_text(code))));
  }
  Result<store::Store> reopened = store::Store::with_config(config_.data_dir, state_->clock, state_->store_faults);
  if (!reopened) co_return fail(std::move(reopened.error()));
  state_->store.replace(std::move(*reopened));
  if (auto relisted = co_await reconciler().state()->store->load_all(); !relisted) {
    co_return fail(std::move(relisted.error()));
  }
  co_return Result<void>{};
}

}  // namespace corvane::orchestrator::core
